// Systems without macOS privacy permissions: every check reports that the answer is unavailable,
// and requests do nothing.

#include "native/permission_probes.h"

extern "C" {

std::int32_t bwc_accessibility_check(void) {
  return -1;
}
std::int32_t bwc_accessibility_request(void) {
  return -1;
}
std::int32_t bwc_screen_check(void) {
  return -1;
}
std::int32_t bwc_screen_request(void) {
  return -1;
}
std::int32_t bwc_camera_check(void) {
  return -1;
}
std::int32_t bwc_microphone_check(void) {
  return -1;
}
void bwc_camera_request(void) {}
void bwc_microphone_request(void) {}
std::int32_t bwc_input_monitoring_check(void) {
  return -1;
}
bool bwc_input_monitoring_request(void) {
  return false;
}

}  // extern "C"
