// Paths stored as a tree of names come back whole.
#include "search/walk/path_store.hpp"

#include <gtest/gtest.h>

namespace fyldra::search::walk {
namespace {

// Builds a small tree by hand, each name added under the node an earlier add returned, then
// rebuilds full paths from single nodes. The two roots differ on purpose: "etc" under "/" must
// give "/etc" without a doubled slash, while "2024" under "/srv/photos" needs one put in.
TEST(PathStore, PathsComeBackWhole) {
  PathStore store;
  const NodeId slash = store.add(PathStore::k_no_parent, "/");
  const NodeId srv = store.add(PathStore::k_no_parent, "/srv/photos");
  const NodeId top = store.add(slash, "etc");
  const NodeId deep = store.add(store.add(srv, "2024"), "a b.jpg");
  const struct {
    NodeId node;
    const char* path;
  } rows[] = {
      {slash, "/"},
      {srv, "/srv/photos"},
      {top, "/etc"},
      {store.add(top, "x"), "/etc/x"},
      {deep, "/srv/photos/2024/a b.jpg"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(store.path(row.node), row.path);
  }
  EXPECT_EQ(store.name(deep), "a b.jpg");
  EXPECT_EQ(store.parent(top), slash);
}

}  // namespace
}  // namespace fyldra::search::walk
