// Exported names of I/Q binning: forwarding only.
#include "tofkern.h"

extern "C" {

}  // extern "C"
