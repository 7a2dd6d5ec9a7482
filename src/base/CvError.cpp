#include "base/CvError.h"
// Anchors the base library; the error type itself is header-only.
