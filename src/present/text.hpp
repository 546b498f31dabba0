// A text that is either a view of its input or a string of its own.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace fyldra::present {

// The result of a text transformation: either a view of the caller's input,
// when nothing had to change, or a newly made string. A borrowed Text lives
// no longer than the input it refers to.
class Text {
 public:
  static Text borrowed(std::string_view input) {
    Text text;
    text.m_view = input;
    return text;
  }
  static Text owned(std::string made) {
    Text text;
    text.m_owned = std::move(made);
    text.m_is_owned = true;
    return text;
  }

  std::string_view view() const {
    return m_is_owned ? std::string_view(m_owned) : m_view;
  }
  bool is_owned() const { return m_is_owned; }
  std::string str() const { return std::string(view()); }

 private:
  Text() = default;

  std::string m_owned;
  std::string_view m_view;
  bool m_is_owned = false;
};

}  // namespace fyldra::present
