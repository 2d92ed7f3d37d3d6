#!/usr/bin/env bash
# Draws the screen artwork into this folder with ImageMagick. The results are
# committed; run this again only to change the artwork.
set -euo pipefail
cd "$(dirname "$0")"
font=/usr/share/fonts/truetype/open-sans/OpenSans-Semibold.ttf
blue='#034E9D'
orange='#F78700'
none='xc:none'

# Logo strip: a light band, an emblem and the product name, a blue base line.
convert -size 850x87 gradient:'#ffffff'-'#eef2f8' \
  -fill "$blue" -draw 'roundrectangle 16,14 60,58 8,8' \
  -fill white -draw 'circle 38,30 38,22' -draw 'rectangle 35,30 41,50' -draw 'rectangle 41,42 47,46' \
  -fill "$orange" -draw 'rectangle 16,62 60,65' \
  -font "$font" -pointsize 26 -fill "$blue" -annotate +72+46 'VelkoInstaller' \
  -fill "$blue" -draw 'rectangle 0,83 849,86' img_logo.png

# Tab backgrounds: the selected one white with an orange edge, the others faint.
convert -size 120x40 "$none" -fill white -draw 'roundrectangle 0,0 119,47 6,6' \
  -fill "$orange" -draw 'roundrectangle 0,0 119,3 2,2' menu_ativo.png
convert -size 120x40 "$none" -fill 'rgba(255,255,255,0.45)' -draw 'roundrectangle 0,0 119,47 6,6' menu_transparente.png

# Footer and panel backgrounds.
convert -size 850x16 gradient:"$blue"-'#02386f' -quality 92 gb_gradiente_bottom.jpg
convert -size 850x263 xc:white \( -size 850x270 gradient:white-'#e8edf5' \) -append -quality 92 bg_gradiente_body.jpg

# White button icons (drawn on the orange buttons).
convert -size 26x26 "$none" -fill none -stroke white -strokewidth 3 -draw 'circle 11,11 11,4' \
  -strokewidth 4 -draw 'line 16,16 23,23' ico_bt_analise_26px.png
convert -size 26x26 "$none" -stroke white -strokewidth 2 -draw 'line 3,6 23,6' -draw 'line 3,13 23,13' -draw 'line 3,20 23,20' \
  -stroke none -fill white -draw 'circle 8,6 8,3' -draw 'circle 17,13 17,10' -draw 'circle 11,20 11,17' ico_bt_ajustes_26px.png
convert -size 22x22 "$none" -fill white -draw 'polygon 3,11 11,3 11,8 19,8 19,14 11,14 11,19' ico_left_arrow.png
convert -size 26x26 "$none" -fill none -stroke white -strokewidth 2 -draw 'roundrectangle 4,2 19,23 2,2' \
  -draw 'line 8,8 15,8' -draw 'line 8,12 13,12' -stroke none -fill white -draw 'circle 20,19 20,14' \
  -fill "$orange" -draw 'rectangle 19,16 21,22' -draw 'rectangle 17,18 23,20' ico_bt_emitir_26px.png
convert -size 26x26 "$none" -fill none -stroke white -strokewidth 2 -draw 'polyline 3,14 3,23 23,23 23,14' \
  -stroke none -fill white -draw 'polygon 13,2 20,10 16,10 16,18 10,18 10,10 6,10' ico_bt_restaurarBkp_26px.png
convert -size 20x20 "$none" -fill white -draw 'circle 3,4 3,2' -draw 'circle 3,10 3,8' -draw 'circle 3,16 3,14' \
  -draw 'rectangle 7,3 18,5' -draw 'rectangle 7,9 18,11' -draw 'rectangle 7,15 18,17' ico_bt_listar_20px.png
convert -size 20x20 "$none" -fill none -stroke white -strokewidth 3 -draw 'polyline 2,10 8,16 18,4' ico_bt_testar_20px.png
convert -size 20x20 "$none" -fill none -stroke white -strokewidth 2 -draw 'polyline 2,12 2,18 18,18 18,12' \
  -stroke none -fill white -draw 'polygon 10,15 16,8 12,8 12,1 8,1 8,8 4,8' ico_bt_backup_20px.png

# Tick boxes of the adjustment list: unticked, ticked, the row being run.
convert -size 16x16 "$none" -fill white -stroke '#999999' -draw 'roundrectangle 1,1 14,14 2,2' 'ico _item_analise_16x16.png'
convert -size 16x16 "$none" -fill "$orange" -draw 'roundrectangle 1,1 14,14 2,2' \
  -fill none -stroke white -strokewidth 2 -draw 'polyline 4,8 7,11 12,4' 'ico _itemChecked_analise_16x16.png'
convert -size 16x16 "$none" -fill "$blue" -draw 'roundrectangle 1,1 14,14 2,2' \
  -fill white -draw 'polygon 6,4 12,8 6,12' 'ico _itemAtivo_analise_16x16.png'

# Action icons of the certificate list, orange, and blue while pressed.
for variant in "" Ativo; do
  colour=$orange
  [ -z "$variant" ] || colour=$blue
  convert -size 20x20 "$none" -fill "$colour" -draw 'circle 10,10 10,1' \
    -fill white -draw 'circle 10,6 10,4.5' -draw 'rectangle 9,9 11,15' "icoAcao_info${variant}_20px.png"
  convert -size 20x20 "$none" -fill "$colour" -draw 'roundrectangle 1,1 18,18 4,4' \
    -fill none -stroke white -strokewidth 2 -draw 'polyline 5,10 9,14 15,6' "icoAcao_testar${variant}_20px.png"
  convert -size 20x20 "$none" -fill "$colour" -draw 'roundrectangle 1,1 18,18 3,3' \
    -fill white -draw 'rectangle 5,2 14,7' -draw 'rectangle 5,11 14,17' -fill "$colour" -draw 'rectangle 11,3 13,6' \
    "icoAcao_backup${variant}_20px.png"
done

# Root-family seals: plain shapes, a green and a golden one.
seal() { # size output fill
  local w=${1%x*} h=${1#*x}
  local cx=$((w / 2)) cy=$((h / 2)) r=$(( (h < w ? h : w) / 2 - 1 ))
  convert -size "$1" "$none" -fill "$3" -draw "circle $cx,$cy $cx,$((cy - r))" \
    -fill none -stroke white -strokewidth $(( r / 5 > 1 ? r / 5 : 1 )) \
    -draw "polyline $((cx - r / 2)),$cy $((cx - r / 8)),$((cy + r / 3)) $((cx + r / 2)),$((cy - r / 3))" "$2"
}
seal 24x22 ico-icpbrasil-24x22.gif '#2e7d32'
seal 23x22 ico-symantec-23x22.gif '#c9a000'
seal 120x110 logo-icpbrasil.gif '#2e7d32'
seal 120x110 logo-symantec.gif '#c9a000'

# A person's certificate card; the holder's name and number are written on it by the screen.
convert -size 320x200 gradient:'#0b5fa8'-'#0a8a6a' \
  \( -size 320x200 xc:black -fill white -draw 'roundrectangle 0,0 319,199 14,14' \) -alpha off -compose CopyOpacity -composite \
  -compose Over -background white -flatten \
  -fill '#d9b45a' -draw 'roundrectangle 24,48 70,84 5,5' -stroke '#a8843a' -draw 'line 24,66 70,66' -draw 'line 47,48 47,84' \
  -stroke none -fill 'rgba(255,255,255,0.15)' -draw 'circle 280,20 280,110' \
  -font "$font" -pointsize 20 -fill white -annotate +236+36 'e-CPF' -quality 92 card-ecpf.jpg

# Chain hierarchy: a certificate, and the same with the connector from its issuer.
convert -size 20x16 "$none" -fill '#fffbe6' -stroke '#8a6d1f' -draw 'rectangle 2,1 17,12' \
  -stroke '#8a6d1f' -draw 'line 5,4 14,4' -draw 'line 5,7 11,7' -stroke none -fill '#c0392b' -draw 'circle 14,11 14,8' ico-hierarquia1.gif
convert -size 31x16 "$none" -stroke '#999999' -draw 'line 4,0 4,8' -draw 'line 4,8 11,8' \
  -fill '#fffbe6' -stroke '#8a6d1f' -draw 'rectangle 13,1 28,12' \
  -draw 'line 16,4 25,4' -draw 'line 16,7 22,7' -stroke none -fill '#c0392b' -draw 'circle 25,11 25,8' ico-hierarquia1a.gif
