# The tray menu of a running Pellix, driven over D-Bus as a panel drives it: the indicator
# exports its menu as com.canonical.dbusmenu, and a panel sends the event "clicked" for an item.
# Sourced by window_test.sh.

tray_menu_path="/org/ayatana/NotificationItem/io_pellix_desktop/Menu"
tray_bus_name="io.pellix.desktop"

# tray_layout: the menu's layout as gdbus prints it.
tray_layout() {
  gdbus call --session --dest "$tray_bus_name" --object-path "$tray_menu_path" \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []'
}

# tray_items: one line "ID<TAB>LABEL" per item of the menu, in menu order.
tray_items() {
  tray_layout | grep -o "<([0-9]*, {[^}]*'label': <'[^']*'>" |
    sed -E "s/^<\(([0-9]+), .*'label': <'([^']*)'>$/\1\t\2/"
}

# tray_click LABEL: the panel's click on the item with that text.
tray_click() {
  local id
  id="$(tray_items | awk -F '\t' -v label="$1" '$2 == label { print $1 }')"
  [ -n "$id" ] || return 1
  gdbus call --session --dest "$tray_bus_name" --object-path "$tray_menu_path" \
    --method com.canonical.dbusmenu.Event -- "$id" clicked '<0>' 0 >/dev/null
}
