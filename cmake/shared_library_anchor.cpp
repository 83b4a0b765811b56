// The shared library's code lives in the internal library, linked whole; a
// shared library target still needs one source of its own.
