// Exported names of phase corrections and their tables: forwarding only.
#include "tofkern.h"

extern "C" {

}  // extern "C"
