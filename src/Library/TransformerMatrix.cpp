#include "Library/TransformerMatrix.hpp"

// The transformer's work is in its header, where per-point callers can inline it.
