#pragma once
// Destination hierarchies: the folders an export rebuilds below the target
// root for one source folder. Levels are joined by "\" whatever the file
// system uses; a hierarchy made from a path turns its "/" into "\". The first
// level of a path is the empty text before its leading "/" (the drive of a
// Windows path), so it counts wherever levels are counted.
#include <string>
#include <vector>

// The hierarchies already given to rows, which new default hierarchies must
// not repeat and under which they may nest.
using HierarchyList = std::vector<std::wstring>;

// The path with every "/" turned into "\".
std::wstring PathToHierarchyForm(const std::wstring& path);

// True when the list holds the hierarchy, letter case ignored.
bool IsHierarchyUsed(const HierarchyList& inUse, const std::wstring& hierarchy);

// The longest trailing part of the path, without its first level, whose parent
// is a hierarchy in use; else the folder's own name.
std::wstring DefaultFolderHierarchy(const HierarchyList& inUse, const std::wstring& path);

// The candidate without "\" at its ends, made unique against the list by
// appending "(1)", then "(2)" to that, and so on.
std::wstring MakeUniqueHierarchy(const HierarchyList& inUse, const std::wstring& candidate);

constexpr int kMaxTrimLevel = 10;

// The hierarchy of the path at a trim level: 0 is the folder's own name; N
// drops the first N levels (fewer when the path has no more).
std::wstring TrimFolderLevels(int trimLevel, const std::wstring& path);
