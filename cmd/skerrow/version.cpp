#include "version.h"

namespace skerrow {

const char* const kVersion = VELTRIN_VERSION;
const char* const kUpdateBase = VELTRIN_UPDATE_BASE;
const char* const kReportURL = VELTRIN_REPORT_URL;
const char* const kReportKey = VELTRIN_REPORT_KEY;

}  // namespace skerrow
