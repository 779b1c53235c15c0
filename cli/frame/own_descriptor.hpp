// The numbers of the descriptors the program opens for itself.
#pragma once

namespace frame {

// Gives `fd`, a descriptor the program has just opened for itself, a number
// of 3 or above with close-on-exec set, so that a standard descriptor the
// program was started without stays closed and no child ever sees it.
// Returns the descriptor to use; on failure closes `fd` and returns -1 with
// errno set. Never blocks.
int claimOwnDescriptor(int fd);

}  // namespace frame
