#!/usr/bin/env bash
# Draws the 17 timeline icons: hand-written SVG rendered by a tiny Qt program
# (Qt Svg) into 8-bit RGBA PNGs, 474 x 474 (the two shard icons 474 x 480).
# The PNGs are committed, so the build needs neither this script nor a
# compiler run; rerun it from anywhere after changing a picture.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cat > "$tmp/render.cpp" <<'EOF'
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

// render <in.svg> <out.png> <width> <height>
int main(int argc, char **argv)
{
    if (argc != 5)
        return 2;
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "invalid SVG: %s\n", argv[1]);
        return 1;
    }
    QImage image(atoi(argv[3]), atoi(argv[4]), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    painter.end();
    return image.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
EOF
g++ -std=c++17 -fPIC -O1 "$tmp/render.cpp" -o "$tmp/render" \
    $(pkg-config --cflags --libs Qt6Svg Qt6Gui Qt6Core)

# Every icon is a round badge of one colour with a white picture on it.
badge() { # colour
    printf '<circle cx="237" cy="237" r="222" fill="%s"/>' "$1"
    printf '<circle cx="237" cy="237" r="206" fill="none" stroke="#ffffff" stroke-opacity="0.35" stroke-width="8"/>'
}

# name width height body
icon() {
    local name=$1 w=$2 h=$3 body=$4
    printf '<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" width="%s" height="%s" viewBox="0 0 %s %s">%s</svg>\n' \
        "$w" "$h" "$w" "$h" "$body" > "$tmp/$name.svg"
    "$tmp/render" "$tmp/$name.svg" "$name.png" "$w" "$h"
}

white='fill="#ffffff"'
stroke='fill="none" stroke="#ffffff" stroke-linecap="round" stroke-linejoin="round"'

# A crystal shard, drawn standing at the origin's right place by the caller.
shard='<polygon points="0,-120 52,-40 36,100 -36,100 -52,-40" fill="#ffffff"/><polygon points="0,-120 52,-40 0,-20" fill="#d8f3ff"/><polygon points="0,-20 36,100 -36,100" fill="#c6ecfb"/>'

# Night begins: crescent moon and stars.
icon NightBegin 474 474 "$(badge '#283593')
<path d=\"M 275 110 A 135 135 0 1 0 360 300 A 110 110 0 1 1 275 110 Z\" $white/>
<polygon points=\"330,140 340,165 366,168 346,185 352,211 330,197 308,211 314,185 294,168 320,165\" $white/>
<circle cx=\"380\" cy=\"240\" r=\"10\" $white/>"

# Day begins: a sun with rays.
icon DayBegin 474 474 "$(badge '#ef8f00')
<circle cx=\"237\" cy=\"237\" r=\"78\" $white/>
<g $stroke stroke-width=\"26\">
<line x1=\"237\" y1=\"70\" x2=\"237\" y2=\"120\"/><line x1=\"237\" y1=\"354\" x2=\"237\" y2=\"404\"/>
<line x1=\"70\" y1=\"237\" x2=\"120\" y2=\"237\"/><line x1=\"354\" y1=\"237\" x2=\"404\" y2=\"237\"/>
<line x1=\"119\" y1=\"119\" x2=\"154\" y2=\"154\"/><line x1=\"320\" y1=\"320\" x2=\"355\" y2=\"355\"/>
<line x1=\"119\" y1=\"355\" x2=\"154\" y2=\"320\"/><line x1=\"320\" y1=\"154\" x2=\"355\" y2=\"119\"/>
</g>"

# An Eidolon emerges: a great eye rising out of the water.
icon EidolonSpawn 474 474 "$(badge '#00838f')
<path d=\"M 90 220 Q 237 80 384 220 Q 237 360 90 220 Z\" $white/>
<circle cx=\"237\" cy=\"220\" r=\"52\" fill=\"#00838f\"/>
<circle cx=\"237\" cy=\"220\" r=\"22\" $white/>
<path d=\"M 90 340 Q 127 310 164 340 T 238 340 T 312 340 T 386 340\" $stroke stroke-width=\"20\"/>"

# A limb breaks: a broken ring with a lightning crack.
icon LimbBreak 474 474 "$(badge '#c62828')
<path d=\"M 200 104 A 140 140 0 1 0 330 140\" $stroke stroke-width=\"34\"/>
<polygon points=\"265,70 215,200 260,205 205,330 320,175 272,172 315,70\" $white/>"

# Captured: a tick inside a closing ring.
icon EidolonCapture 474 474 "$(badge '#2e7d32')
<circle cx=\"237\" cy=\"237\" r=\"140\" $stroke stroke-width=\"26\" stroke-dasharray=\"60 28\"/>
<polyline points=\"170,240 220,290 310,185\" $stroke stroke-width=\"38\"/>"

# Killed: a crosshair with a cross.
icon EidolonKill 474 474 "$(badge '#b71c1c')
<circle cx=\"237\" cy=\"237\" r=\"130\" $stroke stroke-width=\"22\"/>
<g $stroke stroke-width=\"22\">
<line x1=\"237\" y1=\"75\" x2=\"237\" y2=\"140\"/><line x1=\"237\" y1=\"334\" x2=\"237\" y2=\"399\"/>
<line x1=\"75\" y1=\"237\" x2=\"140\" y2=\"237\"/><line x1=\"334\" y1=\"237\" x2=\"399\" y2=\"237\"/>
</g>
<g $stroke stroke-width=\"34\"><line x1=\"190\" y1=\"190\" x2=\"284\" y2=\"284\"/><line x1=\"284\" y1=\"190\" x2=\"190\" y2=\"284\"/></g>"

# Loot drops: an arrow down onto a gem.
icon LootDrop 474 474 "$(badge '#6a1b9a')
<g $stroke stroke-width=\"28\"><line x1=\"237\" y1=\"80\" x2=\"237\" y2=\"200\"/><polyline points=\"185,150 237,202 289,150\"/></g>
<polygon points=\"160,260 200,230 274,230 314,260 237,380\" $white/>
<polygon points=\"160,260 314,260 237,380\" fill=\"#e1bee7\"/>"

# The shrine: a gate of two pillars under a lintel, lit or dark.
shrine() { # picture colour
    printf '<rect x="120" y="120" width="234" height="34" rx="8" fill="%s"/>' "$1"
    printf '<rect x="140" y="154" width="40" height="200" fill="%s"/>' "$1"
    printf '<rect x="294" y="154" width="40" height="200" fill="%s"/>' "$1"
    printf '<rect x="105" y="350" width="264" height="30" rx="8" fill="%s"/>' "$1"
}
icon ShrineEnable 474 474 "$(badge '#00897b')$(shrine '#ffffff')
<polygon points=\"237,180 270,250 237,320 204,250\" fill=\"#b2ff59\"/>"

icon ShrineDisable 474 474 "$(badge '#546e7a')$(shrine '#cfd8dc')
<line x1=\"110\" y1=\"110\" x2=\"364\" y2=\"364\" stroke=\"#ffffff\" stroke-width=\"30\" stroke-linecap=\"round\"/>"

# A shard goes into or comes out of the shrine. These two are a little
# taller than the rest: the slot below the badge.
shardIcon() { # name colour arrow
    icon "$1" 474 480 "$(badge "$2")
<rect x=\"150\" y=\"440\" width=\"174\" height=\"32\" rx=\"10\" fill=\"$2\"/>
<rect x=\"170\" y=\"372\" width=\"134\" height=\"18\" rx=\"6\" $white/>
<g transform=\"translate(200,240) scale(1.0)\">$shard</g>
<g $stroke stroke-width=\"24\">$3</g>"
}
shardIcon ShardInsert '#0277bd' '<line x1="330" y1="140" x2="330" y2="300"/><polyline points="285,255 330,300 375,255"/>'
shardIcon ShardRemove '#e65100' '<line x1="330" y1="300" x2="330" y2="140"/><polyline points="285,185 330,140 375,185"/>'

# Teleported: two curved arrows chasing each other.
icon EidolonTeleport 474 474 "$(badge '#4527a0')
<path d=\"M 120 220 A 120 120 0 0 1 340 170\" $stroke stroke-width=\"28\"/>
<polygon points=\"372,120 372,215 290,190\" $white/>
<path d=\"M 354 254 A 120 120 0 0 1 134 304\" $stroke stroke-width=\"28\"/>
<polygon points=\"102,354 102,259 184,284\" $white/>"

# The host leaves: a door with an arrow going out.
icon HostUnload 474 474 "$(badge '#37474f')
<rect x=\"110\" y=\"100\" width=\"160\" height=\"274\" rx=\"10\" $stroke stroke-width=\"24\"/>
<circle cx=\"240\" cy=\"240\" r=\"14\" $white/>
<g $stroke stroke-width=\"28\"><line x1=\"220\" y1=\"300\" x2=\"380\" y2=\"300\"/><polyline points=\"330,250 380,300 330,350\"/></g>"

# An event the log could not name: a question mark.
icon Invalid 474 474 "$(badge '#757575')
<path d=\"M 170 185 A 67 67 0 1 1 262 247 Q 237 262 237 300\" $stroke stroke-width=\"40\"/>
<circle cx=\"237\" cy=\"365\" r=\"24\" $white/>"

# A person: head and shoulders at the given place.
person() { # x y scale colour
    printf '<g transform="translate(%s,%s) scale(%s)"><circle cx="0" cy="-70" r="52" fill="%s"/><path d="M -95 80 Q -95 -5 0 -5 Q 95 -5 95 80 Z" fill="%s"/></g>' \
        "$1" "$2" "$3" "$4" "$4"
}
# The host joins: a person under a crown.
icon HostJoin 474 474 "$(badge '#f9a825')$(person 237 270 1.15 '#ffffff')
<polygon points=\"175,120 190,60 215,100 237,50 259,100 284,60 299,120\" $white/>"

# A squad member joins: two people and a plus.
icon SquadJoin 474 474 "$(badge '#1565c0')$(person 180 280 0.9 '#bbdefb')$(person 275 300 1.0 '#ffffff')
<g $stroke stroke-width=\"24\"><line x1=\"360\" y1=\"110\" x2=\"360\" y2=\"190\"/><line x1=\"320\" y1=\"150\" x2=\"400\" y2=\"150\"/></g>"

# The Eidolons despawn at dawn: the eye closing and sinking.
icon EidolonDespawn 474 474 "$(badge '#455a64')
<path d=\"M 90 200 Q 237 320 384 200\" $stroke stroke-width=\"24\"/>
<g $stroke stroke-width=\"18\"><line x1=\"150\" y1=\"250\" x2=\"130\" y2=\"290\"/><line x1=\"237\" y1=\"270\" x2=\"237\" y2=\"312\"/><line x1=\"324\" y1=\"250\" x2=\"344\" y2=\"290\"/></g>
<g $stroke stroke-width=\"26\"><line x1=\"237\" y1=\"90\" x2=\"237\" y2=\"180\"/><polyline points=\"200,145 237,182 274,145\"/></g>
<path d=\"M 90 370 Q 127 340 164 370 T 238 370 T 312 370 T 386 370\" $stroke stroke-width=\"18\" stroke-opacity=\"0.7\"/>"
