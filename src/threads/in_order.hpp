// Work finished in any order, taken in its own order: "whoever finishes the
// oldest takes it, and everything finished after it".
//
// Several threads work on numbered pieces (the log pass's blocks, a batch's
// sets) and the results must be used in number order (the chain walked, the
// results written). No thread waits for another: the worker that finishes
// the oldest piece takes it and every finished piece after it, with the lock
// released while it uses each, and the others go on working. One thread takes
// at a time; a piece finished meanwhile is found by the taker's next look.
//
// Example:
//   struct Results {                                   // satisfies TakenInOrder
//     using Piece = std::string;
//     bool next_in_order(Piece& text);                 // under the lock: the oldest, if finished
//     void take(Piece& text);                          // lock released: write it
//     void taken(Piece& text);                         // under the lock again
//   };
//   lock.lock(); mark_finished(number); take_in_order(results, lock, taking_);
#pragma once

#include <concepts>

#include "threads/thread_annotations.hpp"

namespace talvane::detail {

/// What take_in_order needs from the pieces it takes.
template <class Pieces>
concept TakenInOrder = requires(Pieces& pieces, typename Pieces::Piece& piece) {
  /// With the lock held: moves the oldest piece not yet taken into `piece`
  /// when it is finished; false when it is not (or none is left).
  { pieces.next_in_order(piece) } -> std::same_as<bool>;
  /// With the lock released: uses the piece (walks it, writes it).
  { pieces.take(piece) } -> std::same_as<void>;
  /// With the lock held again: whatever follows a take (a block back to the
  /// spares, a stop after a failed write).
  { pieces.taken(piece) } -> std::same_as<void>;
} && std::default_initializable<typename Pieces::Piece>;

/// What take_in_order lets go of while a piece is used: a mutex, or a lock on one.
template <class Lock>
concept Relockable = requires(Lock& lock) {
  lock.unlock();
  lock.lock();
};

/// Called with `lock` held once a piece is finished: unless another thread is
/// taking (`taking`), takes every finished piece in order, from the oldest,
/// until the oldest is still being worked on. The thread-safety analysis cannot
/// see that `lock` guards what the pieces touch, so the pieces' own methods
/// state what they require, and this loop is not analysed.
template <TakenInOrder Pieces, Relockable Lock>
void take_in_order(Pieces& pieces, Lock& lock, bool& taking) TALVANE_NO_THREAD_SAFETY_ANALYSIS {
  if (taking) return;
  taking = true;
  for (;;) {
    typename Pieces::Piece piece;
    if (!pieces.next_in_order(piece)) break;
    lock.unlock();
    pieces.take(piece);
    lock.lock();
    pieces.taken(piece);
  }
  taking = false;
}

}  // namespace talvane::detail
