#pragma once
// The system calls behind the privacy permission commands. Each function asks the system afresh
// and keeps nothing. On systems without these permissions a stand-in answers -1 (checks and
// requests) or does nothing (camera and microphone requests).

#include <cstdint>

extern "C" {

// 1 trusted, 0 not trusted.
std::int32_t bwc_accessibility_check(void);
// May show the system's prompt. 1 trusted, 0 not trusted.
std::int32_t bwc_accessibility_request(void);
// 1 granted, 0 not granted, -1 when the system has no screen recording permission.
std::int32_t bwc_screen_check(void);
std::int32_t bwc_screen_request(void);
// Authorisation status: 0 not determined, 1 restricted, 2 denied, 3 authorised; -1 when the system
// has no such permission.
std::int32_t bwc_camera_check(void);
std::int32_t bwc_microphone_check(void);
// Start the system's request and return at once; the answer is not waited for.
void bwc_camera_request(void);
void bwc_microphone_request(void);

// Input Monitoring (listening to input events): 0 granted, 1 denied, 2 not yet decided; the
// stand-in answers -1.
std::int32_t bwc_input_monitoring_check(void);
// Starts the system's request; true when access is granted.
bool bwc_input_monitoring_request(void);

}  // extern "C"
