// Exported names of image utilities: forwarding only.
#include "tofkern.h"

extern "C" {

}  // extern "C"
