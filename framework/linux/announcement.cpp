// The desktop's own announcement for screen readers, raised on the window's accessible object:
// ATK's `notification` (ATK 2.50 on, with a politeness) or `announcement` (ATK 2.46, Debian 12's).
// The AT-SPI bridge passes either on to the screen reader, which speaks it whatever has the focus,
// where a live region inside the web view may go unheard.
//
// The screen reader that ships beside ATK 2.46 (Orca 43, Debian 12) listens to neither signal,
// nor to live regions in WebKitGTK's web views; it does speak an accessible of the notification
// role that appears, whatever has the focus, as it speaks a desktop notification. There the text
// is also shown as such an accessible, a child of the window's that nothing draws.
#include <atk/atk.h>

#include "framework/linux/runtime.h"

namespace fw::linux_gtk {

#if !ATK_CHECK_VERSION(2, 50, 0)
namespace {

// An accessible with no widget behind it: the notification role and the states of a shown
// object (a screen reader skips events of an object with none).
struct SpokenNote {
  AtkObject parent_instance;
};
struct SpokenNoteClass {
  AtkObjectClass parent_class;
};

G_DEFINE_TYPE(SpokenNote, spoken_note, ATK_TYPE_OBJECT)

AtkStateSet* spoken_note_ref_state_set(AtkObject*) {
  AtkStateSet* states = atk_state_set_new();
  AtkStateType shown[] = {ATK_STATE_VISIBLE, ATK_STATE_SHOWING, ATK_STATE_ENABLED,
                          ATK_STATE_SENSITIVE};
  atk_state_set_add_states(states, shown, G_N_ELEMENTS(shown));
  return states;
}

void spoken_note_class_init(SpokenNoteClass* klass) {
  ATK_OBJECT_CLASS(klass)->ref_state_set = spoken_note_ref_state_set;
}

void spoken_note_init(SpokenNote*) {}

// The window keeps its latest note, so that the screen reader can still read it after the event;
// the next one replaces it.
constexpr char kLatestNote[] = "bwc-spoken-note";

void show_note(GtkWindow* window, AtkObject* window_accessible, const std::string& text) {
  AtkObject* note = ATK_OBJECT(g_object_new(spoken_note_get_type(), nullptr));
  atk_object_set_role(note, ATK_ROLE_NOTIFICATION);
  atk_object_set_name(note, text.c_str());
  atk_object_set_parent(note, window_accessible);
  g_object_set_data_full(G_OBJECT(window), kLatestNote, note, g_object_unref);
  atk_object_notify_state_change(note, ATK_STATE_SHOWING, TRUE);
}

}  // namespace
#endif

bool announce_in_window(const WindowEntry& entry, const std::string& text, bool assertive) {
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(entry.window));
  if (!accessible || text.empty()) return false;
#if ATK_CHECK_VERSION(2, 50, 0)
  g_signal_emit_by_name(accessible, "notification", text.c_str(),
                        assertive ? ATK_LIVE_ASSERTIVE : ATK_LIVE_POLITE);
#else
  (void)assertive;  // no politeness before ATK 2.50: the screen reader speaks it at once
  g_signal_emit_by_name(accessible, "announcement", text.c_str());
  show_note(entry.window, accessible, text);
#endif
  return true;
}

}  // namespace fw::linux_gtk
