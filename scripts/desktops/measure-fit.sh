#!/bin/bash
# Usage: measure-fit.sh DESKTOP SIZE - each FreeRDP client (2: xfreerdp, 3: xfreerdp3) on the running
# session's X display with a 1024x768 desktop from the loopback server (run-shadow.sh), once as a plain
# window and once scaled into a window of SIZE (/smart-sizing:SIZE, the room the program computed there).
# Writes the windows' places to logs/fit-DESKTOP.txt and screenshots to shots/fit-DESKTOP-*.png.
D=${DESKTOPS_DIR:-$(cd "$(dirname "$0")" && pwd)}; mkdir -p "$D/logs" "$D/shots"; DT=$1; SIZE=$2; OUT=$D/logs/fit-$DT.txt
. $D/$DT.env
shot() { case $DT in gnome) $D/gnome-shot.sh $D/shots/fit-$DT-$1.png;; kde) $D/kde-shot.sh $D/shots/fit-$DT-$1.png;;
         *) $D/x11-shot.sh $DISPLAY $D/shots/fit-$DT-$1.png;; esac; }
echo "== $DT, screen $(xdpyinfo | grep -o 'dimensions: *[0-9x]*' | tr -s ' '), work area $(xprop -root _NET_WORKAREA | cut -d= -f2 | cut -d, -f1-4)" > $OUT
for client in xfreerdp xfreerdp3; do
  command -v $client >/dev/null || { echo "$client: not installed" >> $OUT; continue; }
  for fit in plain scaled; do
    extra=(); [ $fit = scaled ] && extra=(/smart-sizing:$SIZE)
    [ $fit = scaled ] && [ -z "$SIZE" ] && { echo "$client scaled: no size (the program did not scale the row here)" >> $OUT; continue; }
    # The loopback server asks for no password; one on standard input keeps the client from asking.
    # Without the graphics pipeline: FreeRDP 2's client drops the shadow server's connection there.
    echo x | setsid $client /v:127.0.0.1:3390 /u:user /from-stdin:force /cert:ignore /w:1024 /h:768 \
      /tune:FreeRDP_DesktopResize:FALSE -gfx "${extra[@]}" > $D/logs/fit-$DT-$client-$fit.log 2>&1 &
    pid=$!
    w=""; for i in $(seq 40); do w=$(xdotool search --pid $pid 2>/dev/null | head -1); [ -n "$w" ] && xwininfo -id $w | grep -q IsViewable && break; sleep 0.5; done
    sleep 2; DISPLAY=:90 xsetroot -solid '#aa3355'; sleep 1.5
    if [ -n "$w" ]; then
      geo=$(xwininfo -id $w | grep -E 'Absolute upper-left [XY]|Width|Height' | awk -F: '{print $2}' | tr -d ' ' | tr '\n' ' ')
      set -- $geo
      echo "$client $fit: window at $1,$2 size $3x$4, bottom edge $(($2 + $4)) (frame $(xprop -id $w _NET_FRAME_EXTENTS | cut -d= -f2))" >> $OUT
    else
      echo "$client $fit: no window" >> $OUT
    fi
    shot $client-$fit
    kill $pid 2>/dev/null; sleep 1; kill -9 $pid 2>/dev/null
  done
done
cat $OUT
