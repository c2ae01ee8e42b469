// The run-time's queues: ordered lists of fixed-size entries that a 4GL program declares as
// QUEUE structures. Positions are 1-based. An entry is plain bytes; what its members point to
// belongs to whoever put it there.
//
// Implemented by the run-time (the host on this machine); declarations only.
#pragma once

#include <cstdint>

struct QueueBlock;

// An ASSIGNQ entry begins with a 256-character assignment "target = expression".
inline constexpr uint32_t kAssignTextSize = 256;

extern "C" {

// A new empty queue of entries of entrySize bytes; null when no memory can be had.
QueueBlock* Vrk$NEWqueue(uint32_t entrySize);
// Appends a copy of entrySize bytes. Answers 0, or 8 when no memory can be had.
int32_t Vrk$ADDqueue(QueueBlock* queue, const void* entry);
// The entry at position (1-based), or null when there is none.
void* Vrk$GETqueueptr(QueueBlock* queue, uint32_t position);
// Removes the entry at position; nothing when there is none.
void Vrk$DELETEqueue(QueueBlock* queue, uint32_t position);
uint32_t Vrk$RECORDSqueue(QueueBlock* queue);
uint32_t Vrk$ENTRYSIZEqueue(QueueBlock* queue);
// Removes every entry.
void Vrk$FREEqueue(QueueBlock* queue);
// Removes every entry and releases the queue itself.
void Vrk$DISPOSEqueue(QueueBlock* queue);

}  // extern "C"
