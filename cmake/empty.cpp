// Keeps a layer library non-empty while its directory is still being filled.
