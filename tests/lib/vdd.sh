# The display driver's settings file as its installation writes it (CR LF line ends).

# The part after <global>: the sizes given as WIDTHxHEIGHT (each at 60 Hz), logging off, HDR off, the end.
vdd_settings_rest() {
  printf '    <resolutions>'
  local size
  for size in "$@"; do
    printf '\r\n        <resolution>\r\n            <width>%s</width>\r\n            <height>%s</height>\r\n' \
      "${size%x*}" "${size#*x}"
    printf '            <refresh_rate>60</refresh_rate>\r\n        </resolution>'
  done
  printf '\r\n    </resolutions>\r\n    <logging>\r\n        <logging>false</logging>\r\n    </logging>\r\n'
  printf '    <colour>\r\n        <HDRPlus>false</HDRPlus>\r\n    </colour>\r\n</vdd_settings>\r\n'
}
