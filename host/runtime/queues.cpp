// The run-time's queues: a vector of byte entries of one size.
#include "runtime/queues.h"

#include <cstring>
#include <new>
#include <vector>

// Holds each entry in a byte buffer of its own, entrySize bytes long, and addresses entries by a
// position that counts from 1. A pointer to an entry's bytes outlives adding entries and deleting
// others, because the outer vector then moves buffers without copying them. Freeing drops the
// entries but keeps the block for further use; disposing deletes the block itself.
struct QueueBlock {
  uint32_t entrySize;
  std::vector<std::vector<uint8_t>> entries;
};

extern "C" {

QueueBlock* Vrk$NEWqueue(uint32_t entrySize) {
  return new (std::nothrow) QueueBlock{entrySize, {}};
}

int32_t Vrk$ADDqueue(QueueBlock* queue, const void* entry) {
  if (queue == nullptr) return 8;
  std::vector<uint8_t> bytes(queue->entrySize);
  // A null entry leaves the new bytes as the vector made them, all zero.
  if (entry != nullptr && queue->entrySize) std::memcpy(bytes.data(), entry, queue->entrySize);
  queue->entries.push_back(std::move(bytes));
  return 0;
}

void* Vrk$GETqueueptr(QueueBlock* queue, uint32_t position) {
  if (queue == nullptr || position == 0 || position > queue->entries.size()) return nullptr;
  return queue->entries[position - 1].data();
}

void Vrk$DELETEqueue(QueueBlock* queue, uint32_t position) {
  if (queue == nullptr || position == 0 || position > queue->entries.size()) return;
  // Later entries move down one position, so deleting 2 of 3 turns entry 3 into entry 2.
  queue->entries.erase(queue->entries.begin() + (position - 1));
}

uint32_t Vrk$RECORDSqueue(QueueBlock* queue) {
  return queue ? static_cast<uint32_t>(queue->entries.size()) : 0;
}

uint32_t Vrk$ENTRYSIZEqueue(QueueBlock* queue) { return queue ? queue->entrySize : 0; }

void Vrk$FREEqueue(QueueBlock* queue) {
  if (queue) queue->entries.clear();
}

void Vrk$DISPOSEqueue(QueueBlock* queue) { delete queue; }

}  // extern "C"
