#!/usr/bin/env python3
"""Removes each guard of the code, one at a time, and runs its tests.

Every check before a replacement, budget and cap the code keeps is listed
below with a one-line change that removes it and the tests that must then
fail. The script copies the tracked files to a scratch directory, builds
them once, checks that the named tests pass there, and then for each guard
applies its change, builds, runs its tests and puts the line back. A guard
whose tests still pass is reported as surviving, and the script exits 1.

    tests/guards.py [--keep] [--only NAME...]

A developer's tool, run before a release and after changing a guard or its
tests: it takes some minutes (one build and a few tests a guard). As root
the tests that need root run too; as another user they skip, and the
guards they defend survive.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

# name, file, the line as it stands, the line without the guard, the tests
# (Suite.Test) that must fail without it.
GUARDS = [
    # The join rule: what two files must share to be joined.
    ("owner", "src/search/join_rule.cpp",
     "return JoinKey{file.size, file.uid, file.gid, file.mode};",
     "return JoinKey{file.size, 0, file.gid, file.mode};",
     ["JoinRule.EachAttributeOnItsOwn",
      "LinkE2e.FilesOfDifferentOwnerGroupOrModeAreNeverJoined"]),
    ("group", "src/search/join_rule.cpp",
     "return JoinKey{file.size, file.uid, file.gid, file.mode};",
     "return JoinKey{file.size, file.uid, 0, file.mode};",
     ["JoinRule.EachAttributeOnItsOwn",
      "LinkE2e.FilesOfDifferentOwnerGroupOrModeAreNeverJoined"]),
    ("mode", "src/search/join_rule.cpp",
     "return JoinKey{file.size, file.uid, file.gid, file.mode};",
     "return JoinKey{file.size, file.uid, file.gid, 0};",
     ["JoinRule.EachAttributeOnItsOwn",
      "LinkE2e.FilesOfDifferentOwnerGroupOrModeAreNeverJoined"]),
    ("extended attributes", "src/search/join_rule.cpp",
     "return sys::read_extended_attributes(fd, attributes) == 0;",
     "return (void)fd, attributes.clear(), true;",
     ["JoinRule.ExtendedAttributes",
      "SafeJoinE2e.FilesWhoseExtendedAttributesDifferAreNeverJoined"]),
    ("end of file", "src/search/join_rule.cpp",
     "return read == size &&",
     "return true ||",
     ["JoinRule.ReadsAsLongAsItsStatusSays",
      "EngineOracle.PseudoFilesJoinNothing"]),
    ("identity as compared", "src/search/join_rule.cpp",
     "return identity_of(now) == compared;",
     "return identity_of(now).ino == compared.ino;",
     ["JoinRule.EachAttributeOnItsOwn", "FaultE2e.ConcurrentWritesAreNeverUndone"]),
    ("attributes read with the contents", "src/search/engine/join_readings.cpp",
     "const bool joins = reads_as_long_as_said(fd, size, size) &&\n                     read_join_attributes(fd, attributes);",
     "const bool joins = reads_as_long_as_said(fd, size, size) &&\n                     (attributes.clear(), true);",
     ["EngineOracle.SmallFilesBeyondTheFilesKeptOpenKeepTheirAttributes"]),
    ("engine asks the key", "src/search/engine/content_families.cpp",
     "return join_key(candidates[i].identity);",
     "return candidates[i].identity.size;",
     ["LinkE2e.FilesOfDifferentOwnerGroupOrModeAreNeverJoined"]),
    ("engine asks the attributes", "src/search/engine/content_families.cpp",
     "by_attributes[std::move(readings.attributes[k])].push_back(member);",
     "by_attributes[std::string()].push_back(member);",
     ["SafeJoinE2e.FilesWhoseExtendedAttributesDifferAreNeverJoined"]),
    ("engine asks the length", "src/search/engine/content_families.cpp",
     "return reads_as_long_as_said(fd, size, size) &&",
     "return true &&",
     ["EngineOracle.PseudoFilesJoinNothing"]),
    ("pair loop asks the key", "src/search/pairwise.cpp",
     "!same_join_key(first.identity, second.identity) ||",
     "false ||",
     ["EngineOracle.GroupedEqualsPairwiseOnRandomTrees"]),
    ("pair loop asks the length", "src/search/pairwise.cpp",
     "!read_as_long_as_said(first) ||",
     "false ||",
     ["EngineOracle.PseudoFilesJoinNothing"]),
    # A copy made by an ordinary user is that user's: it joins nothing more.
    ("copy leaves the round", "src/search/engine/round.cpp",
     "second.changed = !same_join_key(a.now_second, first.identity);",
     "second.changed = false;",
     ["EngineOracle.GroupedEqualsPairwiseOnRandomTrees"]),
    ("copy leaves the group", "src/search/engine/rounds.cpp",
     "!same_join_key(a.now_second, first.identity);",
     "false;",
     ["EngineOracle.GroupedEqualsPairwiseOnRandomTrees"]),
    ("root's copy keeps the owner", "src/search/join_rule.cpp",
     "if (::geteuid() != 0) {",
     "if (true) {",
     ["SafeJoinE2e.ACopyCarriesTheExtendedAttributes"]),
    # Checks right before a name is replaced.
    ("changed after the run began", "src/search/engine/names.cpp",
     "!changed_after(opened[n].changed, began, seen)) {",
     "true) {",
     ["SafeJoinE2e.FilesChangedAfterTheRunBeganAreNeverJoined"]),
    ("change after the run began", "src/search/join_rule.cpp",
     "return changed > began && !stamped_ahead(changed, seen);",
     "return changed > began && !stamped_ahead(changed, seen) && false;",
     ["JoinRule.ChangedAfterTheRunBeganAndSettled",
      "SafeJoinE2e.FilesChangedAfterTheRunBeganAreNeverJoined"]),
    ("a clock set back", "src/search/join_rule.cpp",
     "return changed > seen && changed - seen > k_clock_slack_ns;",
     "return false;",
     ["JoinRule.ChangedAfterTheRunBeganAndSettled",
      "SafeJoinE2e.FilesStampedAheadOfTheClockAreJoined"]),
    ("pair loop asks whether changed", "src/search/pairwise.cpp",
     "changed_by_another(first, memory.own, settings.began, seen) ||\n      changed_by_another(second, memory.own, settings.began, seen) ||",
     "false ||",
     ["PairLoop.FilesChangedAfterTheRunBeganByAnotherHandJoinNothing"]),
    ("pair loop knows its own changes", "src/search/pairwise.cpp",
     "return !own.has(inode_key(file.identity)) &&",
     "return !own.has(InodeKey{}) &&",
     ["PairLoop.FilesChangedAfterTheRunBeganByAnotherHandJoinNothing",
      "EngineOracle.GroupedEqualsPairwiseOnRandomTrees"]),
    ("young files settle", "src/search/engine/rounds.cpp",
     "sys::sleep_until_real_time(loop.group.settled_from, loop.settings.settle);",
     ";",
     ["SafeJoinE2e.AScratchFileRenamedWhileTheRunWaitsIsNeverJoined",
      "FaultE2e.SavesBesideRunsNeverReachUntouchedFiles"]),
    ("the youngest file settles", "src/search/engine/names.cpp",
     "std::max(group.settled_from,",
     "std::min(group.settled_from,",
     ["SafeJoinE2e.AScratchFileRenamedWhileTheRunWaitsIsNeverJoined"]),
    ("pair loop's files settle", "src/search/pairwise.cpp",
     "sys::sleep_until_real_time(\n        pair_settled_from(",
     "(void)(\n        pair_settled_from(",
     ["PairLoop.APairWaitsUntilItsFilesHaveSettled"]),
    ("exchange displaced the compared file", "src/search/replace.cpp",
     "if (looked && still_as_compared(displaced, second.identity) && first_kept &&",
     "if (looked && first_kept &&",
     ["FaultE2e.RenamesAroundTheExchangeNeverMoveContents"]),
    ("exchanged back only over ours", "src/search/replace.cpp",
     "inode_key(now) != ours) {\n    temp.leave_unless_named_elsewhere();",
     "inode_key(now) != ours && false) {\n    temp.leave_unless_named_elsewhere();",
     ["FaultE2e.RenamesAroundTheExchangeNeverMoveContents"]),
    ("a writer at the exchange stops it", "src/search/replace.cpp",
     "  const bool second_kept = unbroken(second_held);",
     "  const bool second_kept = true;",
     ["Replace.AWriterOpeningEitherFileAtTheExchangeStopsIt"]),
    ("a writer of the first file at the exchange stops it",
     "src/search/replace.cpp",
     "  const bool first_kept = unbroken(first_held);",
     "  const bool first_kept = true;",
     ["Replace.AWriterOpeningEitherFileAtTheExchangeStopsIt"]),
    ("a copy as long as its file", "src/search/replace.cpp",
     "return ::ftruncate(target, static_cast<off_t>(size)) == 0;",
     "return (void)size, true;",
     ["LinkE2e.ACopyKeepsTheHoles"]),
    ("the first file unchanged by its copy", "src/search/replace.cpp",
     "if (::fstat(source, &after) != 0 ||\n        !still_as_compared(after, first.identity)) {",
     "if (::fstat(source, &after) != 0) {",
     ["LinkE2e.AFirstFileWrittenDuringItsCopyIsNotCopied"]),
    ("a rename that did nothing leaves no name", "src/search/temp_name.cpp",
     "if (::unlinkat(m_dir, m_name.c_str(), 0) == 0) {\n    return EEXIST;",
     "if (false) {\n    return EEXIST;",
     ["Replace.NamesJoinedMeanwhileAreOneFile"]),
    ("no copy of a first file gone", "src/search/replace.cpp",
     "if (error == ENOENT) {\n        return first_name_unchanged(first)",
     "if (false) {\n        return first_name_unchanged(first)",
     ["Replace.AFirstNameGoneIsNeverCopied"]),
    ("lease unbroken", "src/search/replace.cpp",
     "return !held.leased || sys::lease_held(held.fd.get());",
     "return (void)held, true;",
     ["Replace.AWriterOpeningEitherFileStopsTheReplacement",
      "SafeJoinE2e.FilesOpenForWritingAreNeverJoined"]),
    ("lease taken", "src/search/replace.cpp",
     "const int error = sys::take_read_lease(held.fd.get());",
     "const int error = EINVAL;",
     ["Replace.AFileOpenForWritingCannotBeHeld",
      "Replace.AWriterOpeningEitherFileStopsTheReplacement",
      "SafeJoinE2e.FilesOpenForWritingAreNeverJoined"]),
    ("link reached the first file", "src/search/replace.cpp",
     "!still_as_compared(status, first.identity)) {\n      return LinkOutcome::first_changed;\n    }\n    const LinkOutcome outcome = finish(",
     "false) {\n      return LinkOutcome::first_changed;\n    }\n    const LinkOutcome outcome = finish(",
     ["Replace.AFirstNameSwappedBeforeTheLinkIsNeverLinked"]),
    ("last look at the second name", "src/search/replace.cpp",
     "if (still_as_compared(now, second.identity)) {",
     "if (true) {",
     ["Replace.WithoutAnExchangeTheLastLookStopsAChangedName",
      "FaultE2e.RenamesAroundTheExchangeNeverMoveContents"]),
    ("locked directory refuses", "src/search/replace.cpp",
     "if (second.dir_locked) {",
     "if (false) {",
     ["LimitsE2e.AppendOnlyAndImmutableDirectoriesRefuse"]),
    ("held file is the compared one", "src/search/replace.cpp",
     "!still_as_compared(status, file.identity)) {\n    out.fd = sys::Fd();",
     "false) {\n    out.fd = sys::Fd();",
     ["Replace.ANameGivenToAnotherFileCannotBeHeld"]),
    ("temporary name removed", "src/search/temp_name.cpp",
     "if (m_owned &&",
     "if (false &&",
     ["LinkE2e.FullDiskKeepsTheSecondFile",
      "LimitsE2e.AppendOnlyAndImmutableDirectoriesRefuse"]),
    ("temporary name of a file named elsewhere removed",
     "src/search/temp_name.cpp",
     "} else if (S_ISREG(status.st_mode) && status.st_nlink >= 2) {",
     "} else if (false) {",
     ["Replace.WhatOtherExchangesLeaveInTheTemporaryName",
      "FaultE2e.RunsAtOnceLeaveNothingBehind"]),
    ("temporary name of a file of one name kept",
     "src/search/temp_name.cpp",
     "} else if (S_ISREG(status.st_mode) && status.st_nlink >= 2) {",
     "} else if (S_ISREG(status.st_mode) && status.st_nlink >= 1) {",
     ["Replace.WhatOtherExchangesLeaveInTheTemporaryName"]),
    ("temporary names named only while unchanged", "src/search/walk/walk.cpp",
     "!changed_after(changed_at(*now), began - k_temp_in_use_ns,",
     "((void)began, true) || !changed_after(changed_at(*now), 0,",
     ["LinkE2e.TemporaryNamesInUseByAnotherRunAreNotNamed"]),
    ("temporary names in use a moment before", "src/search/walk/walk.cpp",
     "!changed_after(changed_at(*now), began - k_temp_in_use_ns,",
     "!changed_after(changed_at(*now), began,",
     ["LinkE2e.TemporaryNamesInUseByAnotherRunAreNotNamed"]),
    ("temporary names named only while there", "src/search/walk/walk.cpp",
     "if (now && S_ISREG(now->st_mode) &&",
     "if (true || now) {\n      paths.push_back(std::move(seen[k].path));\n    } else if (now && S_ISREG(now->st_mode) &&",
     ["LinkE2e.TemporaryNamesInUseByAnotherRunAreNotNamed"]),
    # The grouped engine's own guards.
    ("link cap", "src/search/engine/round.cpp",
     "return first.links < limit ? limit - first.links : 0;",
     "return (void)limit, UINT64_MAX;",
     ["EngineOracle.LinkLimitReachedMidRound"]),
    ("second comparison of files not held", "src/search/engine/round.cpp",
     "!round.group.pinned.holds(second.identity)) &&",
     "!round.group.pinned.holds(second.identity)) && false &&",
     ["EngineRounds.AFileNotHeldIsComparedAgainBeforeItIsJoined"]),
    ("held files are pinned", "src/search/engine/pinned_files.cpp",
     "return i < m_keys.size() && !m_gone[i].load();",
     "return true;",
     ["EngineRounds.AFileNotHeldIsComparedAgainBeforeItIsJoined"]),
    ("a file let go is held no more", "src/search/engine/pinned_files.cpp",
     "return i < m_keys.size() && !m_gone[i].load();",
     "return i < m_keys.size();",
     ["PinnedFiles.AFileLetGoIsClosedAndHeldNoMore"]),
    ("full first file tried no more", "src/search/engine/round.cpp",
     "if (round.first_full.load(std::memory_order_relaxed)) {",
     "if (false) {",
     ["EngineOracle.LinkLimitReachedMidRound"]),
    # Descriptor budgets.
    ("family task's cache", "src/search/engine/rounds.cpp",
     "DirCache cache(dirs.paths(), k_task_cached_dirs);",
     "DirCache cache(dirs.paths(), 16);",
     ["ResourcePlan.PhasesOpenNoMoreThanPlanned"]),
    ("walk keeps few directories", "src/search/walk/walk.cpp",
     "if (m_held.fetch_add(1) >= m_plan.walk_dirs) {",
     "if (m_held.fetch_add(1) >= SIZE_MAX) {",
     ["ResourcePlan.PhasesOpenNoMoreThanPlanned"]),
    ("names keep few files", "src/search/engine/names.cpp",
     "const bool open = n < keep_files;",
     "const bool open = true;",
     ["ResourcePlan.PhasesOpenNoMoreThanPlanned"]),
    ("candidate opened as compared", "src/search/engine/candidate_files.cpp",
     "if (!still_as_compared(status, candidate.identity)) {",
     "if (false) {",
     ["CandidateFiles.ANameGivenToAnotherFileIsNotRead"]),
    ("reading keeps few files", "src/search/engine/candidate_files.cpp",
     "if (!ok || m_open > m_max_open) {",
     "if (!ok) {",
     ["ResourcePlan.PhasesOpenNoMoreThanPlanned"]),
    ("all open only within the budget", "src/search/engine/candidate_files.cpp",
     "if (m_open + closed > m_max_open) {",
     "if (false) {",
     ["ResourcePlan.PhasesOpenNoMoreThanPlanned"]),
    ("pins within the budget", "src/search/engine/content_families.cpp",
     "if (m_family[member] != k_no_family && m_pins > 0 &&",
     "if (m_family[member] != k_no_family &&",
     ["ContentFamilies.FamiliesKeepHalfTheBudgetOpen"]),
    ("directory cache evicts", "src/search/engine/dir_cache.cpp",
     "if (m_entries.size() >= m_capacity && !m_entries.empty()) {",
     "if (false) {",
     ["ResourcePlan.PhasesOpenNoMoreThanPlanned"]),
    ("threads within the descriptors", "src/search/resource_plan.cpp",
     "std::min(cores, available / 2 / k_task_descriptors), 1, k_max_threads);",
     "cores, 1, k_max_threads);",
     ["ResourcePlan.BudgetsFitTheLimit"]),
    ("thread cap", "src/search/resource_plan.cpp",
     "std::min(cores, available / 2 / k_task_descriptors), 1, k_max_threads);",
     "std::min(cores, available / 2 / k_task_descriptors), 1, SIZE_MAX);",
     ["ResourcePlan.BudgetsFitTheLimit"]),
    ("few threads open and close", "src/search/resource_plan.cpp",
     "plan.opening_threads = std::min(plan.threads, k_opening_threads);",
     "plan.opening_threads = plan.threads;",
     ["ResourcePlan.BudgetsFitTheLimit"]),
    # Threads with descriptors of their own.
    ("a table of descriptors of its own", "src/sys/own_descriptors.cpp",
     "bool parted = ::unshare(CLONE_FILES) == 0;",
     "bool parted = true;",
     ["TaskRunner.OwnDescriptorsAreNoneOfTheProcesss"]),
    ("none of the process's descriptors in it", "src/sys/own_descriptors.cpp",
     "parted = parted && ::syscall(SYS_close_range, 3U, ~0U, 0U) == 0;",
     "parted = parted && true;",
     ["TaskRunner.OwnDescriptorsAreNoneOfTheProcesss"]),
    ("no table parted while a file is open for writing",
     "src/sys/own_descriptors.cpp",
     "all.changed.wait(lock, [&] {\n    if (all.open != 0",
     "(void)([&] {\n    if (all.open != 0",
     ["OwnDescriptors.NoTableCopiesAFileOpenForWriting"]),
    ("its tasks stay on its thread", "src/sys/task_runner.cpp",
     "if (count == 1 || width <= 1 || has_own_descriptors()) {",
     "if (count == 1 || width <= 1) {",
     ["TaskRunner.OwnDescriptorsAreNoneOfTheProcesss"]),
    ("the tasks it adds stay there too", "src/sys/task_runner.cpp",
     "if (has_own_descriptors()) {\n    std::size_t total = count;",
     "if (false) {\n    std::size_t total = count;",
     ["TaskRunner.OwnDescriptorsAreNoneOfTheProcesss"]),
    ("a child of fork has none of those threads", "src/sys/own_descriptors.cpp",
     "[] { g_own_tables = new OwnTables; });",
     "[] {});",
     ["TaskRunner.OwnDescriptorsAreNoneOfTheProcesss"]),
    ("what is counted there is counted", "src/search/tasks.cpp",
     "  counters() += done;",
     "  (void)done;",
     ["ProgressE2e.ADryRunCountsEachNameToLinkOnce"]),
    ("files read apart are opened there", "src/search/engine/ends.cpp",
     "const sys::Fd file = std::move(own[k - begin]);\n      if (file) {\n        read_one(k, file.get());",
     "const sys::Fd file = std::move(own[k - begin]);\n      if (file) {\n        read_one(k, m_files.fd(m_set[k]));",
     ["EngineOracle.ALargeSetBeyondTheFilesKeptOpenIsThePairLoops"]),
    ("files read apart, no more at once than may stay open",
     "src/search/engine/ends.cpp",
     "const std::size_t run = std::max<std::size_t>(m_files.max_open(), 1);",
     "const std::size_t run = end - begin;",
     ["EngineOracle.SmallFilesBeyondTheFilesKeptOpenKeepTheirAttributes"]),
    ("a closed standard stream's number is held", "src/sys/out_stream.cpp",
     "const int held = ::open(\"/\", O_PATH | O_CLOEXEC);",
     "const int held = -1;",
     ["OutStream.AClosedStandardStreamsNumberGoesToNoFile"]),
    # Reaching files.
    ("opens never block", "src/search/file_access.cpp",
     "constexpr int k_read_flags = O_RDONLY | O_NONBLOCK | O_NOATIME;",
     "constexpr int k_read_flags = O_RDONLY | O_NOATIME;",
     ["FaultE2e.APipeSwappedInNeverBlocks"]),
    ("only regular files are read", "src/search/file_access.cpp",
     "if (!S_ISREG(status.st_mode)) {",
     "if (false) {",
     ["FileAccess.OnlyRegularFilesAreOpened"]),
    # Memory.
    ("kept ends are bounded", "src/search/engine/ends.cpp",
     "return set.size() * ends_bytes <= k_kept_ends_bytes ? SetAccess::apart_kept",
     "return ends_bytes > 0 ? SetAccess::apart_kept",
     ["EngineCounters.EndsOfLargeSetsAreKeptWithinTheirBudget"]),
    ("groups begin a window ahead at most", "src/search/engine/group_workers.cpp",
     "ordered.wait_for_room(index, k_groups_ahead);",
     "ordered.wait_for_room(index, k_groups_ahead * 4);",
     ["GroupWorkers.GroupsBeginAWindowAheadOfTheOutputAtMost"]),
    ("the window of rounds", "src/search/engine/rounds.cpp",
     "end > k_rounds_at_once ? end - k_rounds_at_once : 0;",
     "end > k_rounds_at_once ? 0 : 0;",
     ["EngineOracle.FamiliesBeyondOneWindowAreReportedInLoopOrder"]),
    ("waiting output is bounded", "src/search/group_output.cpp",
     "return index == m_order.next() || m_kept + bytes.size() <= m_budget;",
     "return (void)index, (void)bytes, true;",
     ["OrderedOutput.WaitingGroupsKeepWithinTheirBudget"]),
    ("waiting output is bounded without a wait", "src/search/group_output.cpp",
     "if (m_kept + bytes.size() > m_budget) {",
     "if ((void)bytes, false) {",
     ["OrderedOutput.AGroupWithNoRoomLeavesTheRestWithoutWaiting"]),
    ("output ahead stops at the budget", "src/search/group_output.hpp",
     "return m_kept.load(std::memory_order_relaxed) + bytes <= m_budget;",
     "return (void)bytes, true;",
     ["OrderedOutput.AGroupWithNoRoomLeavesTheRestWithoutWaiting"]),
    ("deferred work is bounded", "src/search/group_output.cpp",
     "if (m_deferred + bytes > k_deferred_bytes) {",
     "if ((void)bytes, false) {",
     ["OrderedOutput.AGroupWithNoRoomLeavesTheRestWithoutWaiting"]),
    # The memory of the size groups linked at once.
    ("groups in flight are bounded", "src/search/engine/groups_in_flight.cpp",
     "return m_members + members <= m_budget || index == m_first_not_done;",
     "return m_budget > 0 || index == m_first_not_done;",
     ["GroupsInFlight.AGroupBeyondTheBudgetWaitsForRoom"]),
    ("one group at most beyond the budget",
     "src/search/engine/groups_in_flight.cpp",
     "return m_members + members <= m_budget || index == m_first_not_done;",
     "return m_members == 0 || m_members + members <= m_budget ||\n           index == m_first_not_done;",
     ["GroupsInFlight.AGroupBeyondTheBudgetWaitsForRoom"]),
    ("the first group not done always starts", "src/search/engine/groups_in_flight.cpp",
     "return m_members + members <= m_budget || index == m_first_not_done;",
     "return m_members + members <= m_budget ||\n           index == m_first_not_done + m_done.size();",
     ["GroupsInFlight.TheFirstGroupNotDoneAlwaysStarts"]),
    ("no worker made with a thread's own descriptors", "src/sys/task_runner.cpp",
     "if (has_own_descriptors()) {\n      return;\n    }\n    std::size_t starts = 0;",
     "if (false) {\n      return;\n    }\n    std::size_t starts = 0;",
     ["TaskRunner.NoWorkerIsMadeWithAThreadsOwnDescriptors"]),
    ("a parked task lends its place", "src/sys/task_runner.cpp",
     "if (m_busy + 1 < m_threads + m_parked) {",
     "if (false) {",
     ["TaskRunner.AParkedTaskLendsItsPlaceToNestedCalls"]),
    ("the sizes numbered at most", "src/search/walk/size_index.cpp",
     "if (m_count == m_most) {",
     "if (false) {",
     ["SizeIndex.NumbersSizesInTheOrderFirstMetUpToItsMost"]),
    ("large blocks unmapped when freed", "src/sys/free_memory.cpp",
     "(void)::mallopt(M_MMAP_THRESHOLD, k_large_block);",
     "(void)k_large_block;",
     ["MapLargeBlocks.ALargeBlockFreedLeavesTheNextOneMappedToo"]),
    ("heaps shared by the threads", "src/sys/free_memory.cpp",
     "(void)::mallopt(M_ARENA_MAX,",
     "(void)heaps, (void)(M_ARENA_MAX,",
     ["ShareHeaps.ThreadsBeyondTheHeapsShareThem"]),
    # Writing in order: the report's ring, the groups' output, short rests.
    ("slots begun at most a window ahead", "src/search/ordered_slots.cpp",
     "if (!wait(lock, [&] { return index < m_next + window; })) {",
     "if (!wait(lock, [&] { return (void)index, (void)window, true; })) {",
     ["OrderedSlots.AtMostAWindowIsFilledAndNotYetWritten",
      "GroupWorkers.GroupsBeginAWindowAheadOfTheOutputAtMost",
      "EngineOracle.LongDryRunReportIsThePairLoops"]),
    ("giving up wakes every waiting task", "src/search/ordered_slots.cpp",
     "    m_given_up = true;\n  }\n  m_changed.notify_all();",
     "    m_given_up = true;\n  }",
     ["OrderedSlots.GivingUpWakesEveryWaitingTask"]),
    ("a task waiting for room lends its place", "src/search/ordered_slots.cpp",
     "parked.emplace();",
     "(void)parked;",
     ["OrderedSlots.AWaitingTaskLendsItsPlace"]),
    ("a group gathers its thread's share", "src/search/group_output.cpp",
     "k_gathered_bytes_all / std::max<std::size_t>(threads, 1))),",
     "k_gathered_bytes_all)),",
     ["OrderedOutput.AGroupGathersItsThreadsShareBeforeHandingOn"]),
    # Reflinked copies joined by their extent maps, without reading them.
    ("shared blocks of one device only", "src/search/engine/shared_copies.cpp",
     "return a.dev == b.dev &&",
     "return true &&",
     ["SharedCopies.BlocksOfTwoDevicesAreNotTheSame"]),
    ("shared blocks at the same places", "src/search/engine/shared_copies.cpp",
     "x.physical == y.physical && x.length == y.length;",
     "x.length == y.length;",
     ["SharedCopies.JoinUnreadWhereEveryBlockIsShared"]),
    ("no encoded extent joins by its place", "src/sys/extents.cpp",
     "k_placeless | FIEMAP_EXTENT_ENCODED |",
     "k_placeless |",
     ["SharedCopies.PartsOfACompressedExtentAreRead"]),
]


def run(command, cwd, log, timeout=None):
    with open(log, "ab") as out:
        out.write(("\n$ " + " ".join(command) + "\n").encode())
        out.flush()
        try:
            return subprocess.run(command, cwd=cwd, stdout=out,
                                  stderr=subprocess.STDOUT,
                                  timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            return -1


def tests_of(build):
    """Each test's binary, by Suite.Test."""
    found = {}
    for binary in ("tests/fyldra_tests", "tests/fyldra_e2e"):
        listing = subprocess.run([os.path.join(build, binary),
                                  "--gtest_list_tests"], capture_output=True,
                                 text=True, check=True).stdout
        suite = ""
        for line in listing.splitlines():
            if not line.startswith(" "):
                suite = line.strip()
            else:
                found[suite + line.split()[0]] = binary
    return found


def run_tests(names, build, known, log):
    """True when every test of `names` passed (or skipped)."""
    by_binary = {}
    for name in names:
        by_binary.setdefault(known[name], []).append(name)
    for binary, chosen in by_binary.items():
        # A guard whose loss makes its test hang is defended too: the
        # slowest of them passes in well under a minute.
        code = run([os.path.join(build, binary),
                    "--gtest_filter=" + ":".join(chosen)], build, log,
                   timeout=180)
        if code != 0:
            return False
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--keep", action="store_true",
                        help="keep the scratch copy and its log")
    parser.add_argument("--only", nargs="+", metavar="NAME",
                        help="only the guards of these names")
    args = parser.parse_args()
    source = subprocess.run(["git", "rev-parse", "--show-toplevel"],
                            capture_output=True, text=True,
                            check=True).stdout.strip()
    guards = [g for g in GUARDS if not args.only or g[0] in args.only]
    scratch = tempfile.mkdtemp(prefix="fyldra-guards.")
    tree = os.path.join(scratch, "src")
    build = os.path.join(scratch, "build")
    log = os.path.join(scratch, "log")
    started = time.time()
    files = subprocess.run(["git", "ls-files", "-z"], cwd=source,
                           capture_output=True, check=True).stdout
    for name in files.decode().split("\0"):
        if name:
            os.makedirs(os.path.dirname(os.path.join(tree, name)),
                        exist_ok=True)
            shutil.copy2(os.path.join(source, name), os.path.join(tree, name))
    jobs = str(os.cpu_count() or 2)
    if (run(["cmake", "-S", tree, "-B", build, "-DBUILD_TESTING=ON"], scratch,
            log) != 0 or
            run(["cmake", "--build", build, "-j", jobs], scratch, log) != 0):
        print("the scratch copy does not build; see", log)
        return 2
    known = tests_of(build)
    named = sorted({t for g in guards for t in g[4]})
    missing = {t for t in named if t not in known}
    if missing:
        print("no such test:", ", ".join(sorted(missing)))
    if not run_tests([t for t in named if t not in missing], build, known,
                     log):
        print("the named tests fail without any change; see", log)
        return 2
    surviving = []
    for name, path, line, removed, tests in guards:
        target = os.path.join(tree, path)
        with open(target) as f:
            original = f.read()
        if original.count(line) != 1:
            print(f"{name}: the line stands {original.count(line)} times in "
                  f"{path}")
            surviving.append(name)
            continue
        with open(target, "w") as f:
            f.write(original.replace(line, removed))
        if run(["cmake", "--build", build, "-j", jobs], scratch, log) != 0:
            verdict = "does not build without it"
            surviving.append(name)
        elif not [t for t in tests if t in known]:
            verdict = "SURVIVES: no test names it"
            surviving.append(name)
        elif run_tests([t for t in tests if t in known], build, known, log):
            verdict = "SURVIVES: " + ", ".join(tests) + " pass without it"
            surviving.append(name)
        else:
            verdict = "defended"
        print(f"{name}: {verdict}", flush=True)
        with open(target, "w") as f:
            f.write(original)
    run(["cmake", "--build", build, "-j", jobs], scratch, log)
    minutes = (time.time() - started) / 60
    print(f"{len(guards)} guards, {len(surviving)} surviving, "
          f"{minutes:.1f} minutes")
    if args.keep:
        print("scratch copy and log in", scratch)
    else:
        shutil.rmtree(scratch, ignore_errors=True)
    return 1 if surviving else 0


if __name__ == "__main__":
    sys.exit(main())
