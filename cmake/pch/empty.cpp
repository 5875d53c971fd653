// Compiles nothing: its target only owns a precompiled header that others reuse.
