#pragma once
// A set of texts that are kept elsewhere and never move (the duplicate store's
// deques). Every file an export takes is looked up once, mostly among tens of
// thousands of held paths: a node-based set reads its bucket, then its node,
// then the text, each from another place in memory. Here each slot keeps the
// text's hash beside where the text is, so a search reads the slots it probes
// and a text only when its hash matches.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

class CTextViewSet {
 public:
  // Adds the text, which must outlive the set or its Clear; false when held already.
  bool Insert(std::wstring_view text) {
    if ((m_size + 1) * 2 > m_slots.size()) Grow();
    const uint64_t hash = Hash(text);
    Slot* slot = Probe(text, hash);
    if (slot->used) return false;
    *slot = Slot{hash, text.data(), text.size(), true};
    ++m_size;
    return true;
  }

  bool Contains(std::wstring_view text) const {
    if (m_size == 0) return false;
    return Probe(text, Hash(text))->used;
  }

  size_t Size() const { return m_size; }

  // Empties the set; its room stays for the next fill.
  void Clear() {
    for (Slot& slot : m_slots) slot = Slot{};
    m_size = 0;
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    const wchar_t* data = nullptr;
    size_t size = 0;
    bool used = false;
  };

  static uint64_t Hash(std::wstring_view text) { return std::hash<std::wstring_view>()(text); }

  // The slot that holds the text, or the free one where it would go. The table
  // is never more than half full, so a free slot ends every probe.
  Slot* Probe(std::wstring_view text, uint64_t hash) const {
    const size_t mask = m_slots.size() - 1;
    for (size_t at = size_t(hash) & mask;; at = (at + 1) & mask) {
      const Slot& slot = m_slots[at];
      if (!slot.used || (slot.hash == hash && std::wstring_view(slot.data, slot.size) == text))
        return const_cast<Slot*>(&slot);
    }
  }

  void Grow() {
    std::vector<Slot> old(m_slots.empty() ? 16 : m_slots.size() * 2);
    old.swap(m_slots);
    const size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
      if (!slot.used) continue;
      size_t at = size_t(slot.hash) & mask;
      while (m_slots[at].used) at = (at + 1) & mask;
      m_slots[at] = slot;
    }
  }

  std::vector<Slot> m_slots;  // a power of two in size, at most half of it used
  size_t m_size = 0;
};
