// The LIFO index: calls filed under 64-bit keys, taken out newest first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "evaluator/shape_hash.h"
#include "reader/position.h"
#include "reader/symbol.h"
#include "support/chunked_stack.h"
#include "terms/term.h"

namespace brimsel {

// Calls filed under 64-bit keys, taken out again in the reverse order in
// which they were put in. Each bucket of the index holds the newest entry
// of its chain, and an entry links to the next older one in its bucket. The
// entry taken out is always the newest of all, hence the head of its
// bucket, so removal is constant time and nothing is allocated per entry.
//
// A recursion a million calls deep files a million entries, so an entry
// keeps 32 bits of its mixed key, which also give its bucket, and the index
// has a bucket for every two entries: 20 bytes a call and four more for the
// index. A key that shares those bits with another only costs a match.
//
// Such an index is far larger than the processor's caches, and a look-up
// of a key that is not there, the common case, would visit the bucket and
// then each entry of its chain, one cache miss each. A bucket therefore
// also keeps a filter of 32 bits, one set for each entry in its chain by
// five more bits of the key: most look-ups end at the bucket. Taking out
// an entry leaves its bit set unless the bucket empties, which costs a
// walk of the chain now and then, never a wrong answer.
class LifoIndex {
 public:
  /// Files `call`; or, given a functor, the call of that functor with
  /// `call` as its one argument. `at` is where the call stands.
  void push(uint64_t key, const Term& call, const SourcePosition& at, Symbol functor = whole) {
    if (entries_.size() >= 2 * buckets_.size()) grow(at);
    uint32_t check = check_of(key);
    Bucket& b = bucket_of(check);
    entries_.push_back(Entry{check, b.head, functor});
    calls_.push_back(call);
    b.head = static_cast<uint32_t>(entries_.size());
    b.filter |= filter_bit(check);
  }

  /// The functor of an entry that holds a call whole.
  static constexpr Symbol whole = UINT32_MAX;

  /// Takes out the newest entry.
  void pop() {
    const Entry& e = entries_.back();
    Bucket& b = bucket_of(e.check);
    b.head = e.next;
    if (b.head == 0) b.filter = 0;
    entries_.pop_back();
    calls_.pop_back();
  }

  /// Takes out the newest n entries. When few entries stay, the buckets
  /// are cleared and those few linked again: the end of a recursion a
  /// million calls deep then passes over the index once instead of
  /// visiting a bucket at random for each call.
  void pop(size_t n) {
    size_t stay = entries_.size() - n;
    if (stay * 4 > n || n < 1024) {
      while (n-- > 0) pop();
      return;
    }
    while (entries_.size() > stay) {
      entries_.pop_back();
      calls_.pop_back();
    }
    std::fill(buckets_.begin(), buckets_.end(), Bucket{});
    link_all();
  }

  template <class Match>
  bool any(uint64_t key, Match& match) const {
    uint32_t check = check_of(key);
    for (uint32_t i = chain(check); i != 0; i = entries_[i - 1].next) {
      const Entry& e = entries_[i - 1];
      if (e.check == check && match(calls_[i - 1], e.functor)) return true;
    }
    return false;
  }

  /// As `any`, the match also given the entry's position, oldest first.
  template <class Match>
  bool any_at(uint64_t key, Match& match) const {
    uint32_t check = check_of(key);
    for (uint32_t i = chain(check); i != 0; i = entries_[i - 1].next) {
      if (entries_[i - 1].check == check && match(size_t{i - 1}, calls_[i - 1])) return true;
    }
    return false;
  }

  bool empty() const { return entries_.size() == 0; }
  const Term& at(size_t i) const { return calls_[i]; }
  const Term& newest() const { return calls_.back(); }

 private:
  struct Entry {
    uint32_t check;  // the low half of the mixed key
    uint32_t next;   // position + 1 of the next older entry in the bucket, 0 at the end
    Symbol functor;
  };

  struct Bucket {
    uint32_t head = 0;    // position + 1 of the newest entry, 0 when empty
    uint32_t filter = 0;  // the filter bits of the entries in its chain, and maybe more
  };

  static uint32_t check_of(uint64_t key) { return static_cast<uint32_t>(mix(key)); }
  // The bucket takes the low bits of the check, the filter the top five.
  static uint32_t filter_bit(uint32_t check) { return uint32_t{1} << (check >> 27); }
  Bucket& bucket_of(uint32_t check) { return buckets_[check & (buckets_.size() - 1)]; }
  const Bucket& bucket_of(uint32_t check) const { return buckets_[check & (buckets_.size() - 1)]; }
  // Position + 1 of the newest entry a look-up of `check` visits; 0 when
  // the index is empty or the bucket's filter rules the check out.
  uint32_t chain(uint32_t check) const {
    if (buckets_.empty()) return 0;
    const Bucket& b = bucket_of(check);
    return b.filter & filter_bit(check) ? b.head : 0;
  }

  void grow(const SourcePosition& at) {
    if (entries_.size() >= (size_t{1} << 31)) error_at(at, "too many nested calls");
    buckets_.assign(buckets_.empty() ? 64 : buckets_.size() * 2, Bucket{});
    link_all();
  }

  // Links every entry into its bucket, oldest first, into empty buckets.
  void link_all() {
    for (size_t i = 0; i < entries_.size(); ++i) {
      Bucket& b = bucket_of(entries_[i].check);
      entries_[i].next = b.head;
      b.head = static_cast<uint32_t>(i + 1);
      b.filter |= filter_bit(entries_[i].check);
    }
  }

  ChunkedStack<Entry> entries_;
  ChunkedStack<Term> calls_;     // the call of each entry, at the same position
  std::vector<Bucket> buckets_;  // a power of two in size, at least half the number of entries
};

}  // namespace brimsel
