// The desktop's own announcement for screen readers, raised on the window's accessible object:
// ATK's `notification` (ATK 2.50 on, with a politeness) or `announcement` (ATK 2.46, Debian 12's).
// The AT-SPI bridge passes either on to the screen reader, which speaks it whatever has the focus,
// where a live region inside the web view may go unheard.
#include <atk/atk.h>

#include "framework/linux/runtime.h"

namespace fw::linux_gtk {

bool announce_in_window(const WindowEntry& entry, const std::string& text, bool assertive) {
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(entry.window));
  if (!accessible || text.empty()) return false;
#if ATK_CHECK_VERSION(2, 50, 0)
  g_signal_emit_by_name(accessible, "notification", text.c_str(),
                        assertive ? ATK_LIVE_ASSERTIVE : ATK_LIVE_POLITE);
#else
  (void)assertive;  // no politeness before ATK 2.50: the screen reader speaks it at once
  g_signal_emit_by_name(accessible, "announcement", text.c_str());
#endif
  return true;
}

}  // namespace fw::linux_gtk
