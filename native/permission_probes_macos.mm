// macOS privacy permissions, queried through the system frameworks.

#include "native/permission_probes.h"

#import <AVFoundation/AVFoundation.h>
#include <ApplicationServices/ApplicationServices.h>
#include <CoreGraphics/CoreGraphics.h>
#include <IOKit/hidsystem/IOHIDLib.h>

namespace {

std::int32_t media_check(AVMediaType type) {
  if (@available(macOS 10.14, *)) {
    return static_cast<std::int32_t>([AVCaptureDevice authorizationStatusForMediaType:type]);
  }
  return -1;
}

void media_request(AVMediaType type) {
  if (@available(macOS 10.14, *)) {
    // The answer reaches the application only through a later check.
    [AVCaptureDevice requestAccessForMediaType:type
                             completionHandler:^(BOOL){
                             }];
  }
}

}  // namespace

extern "C" {

std::int32_t bwc_accessibility_check(void) { return AXIsProcessTrusted() ? 1 : 0; }

std::int32_t bwc_accessibility_request(void) {
  const void* keys[] = {kAXTrustedCheckOptionPrompt};
  const void* values[] = {kCFBooleanTrue};
  CFDictionaryRef options =
      CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                         &kCFTypeDictionaryValueCallBacks);
  bool trusted = AXIsProcessTrustedWithOptions(options);
  CFRelease(options);
  return trusted ? 1 : 0;
}

std::int32_t bwc_screen_check(void) {
  if (@available(macOS 10.15, *)) return CGPreflightScreenCaptureAccess() ? 1 : 0;
  return -1;
}

std::int32_t bwc_screen_request(void) {
  if (@available(macOS 10.15, *)) return CGRequestScreenCaptureAccess() ? 1 : 0;
  return -1;
}

std::int32_t bwc_camera_check(void) { return media_check(AVMediaTypeVideo); }
std::int32_t bwc_microphone_check(void) { return media_check(AVMediaTypeAudio); }
void bwc_camera_request(void) { media_request(AVMediaTypeVideo); }
void bwc_microphone_request(void) { media_request(AVMediaTypeAudio); }

std::int32_t bwc_input_monitoring_check(void) {
  return static_cast<std::int32_t>(IOHIDCheckAccess(kIOHIDRequestTypeListenEvent));
}

bool bwc_input_monitoring_request(void) { return IOHIDRequestAccess(kIOHIDRequestTypeListenEvent); }

}  // extern "C"
