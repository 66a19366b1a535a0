// Exported names of depth-to-UV registration: forwarding only.
#include "tofkern.h"

extern "C" {

}  // extern "C"
