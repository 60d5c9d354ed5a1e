"""Constants and shared types for Kivo nodes, importable by scripts at compile time."""
