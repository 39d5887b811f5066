// The unit that builds the precompiled header of the tree; it has no code of its own.
