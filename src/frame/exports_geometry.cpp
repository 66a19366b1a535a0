// Exported names of lens geometry: forwarding only.
#include "tofkern.h"

extern "C" {

}  // extern "C"
