#!/usr/bin/env bash
# Starts the demo machine in DIR and keeps it up until SIGINT or SIGTERM:
#   - a download area over HTTPS on 127.0.0.1 (installer catalogue, chain
#     directory, installers that only record how they were started) and a Java
#     vendor's site, both with a server certificate of a demo authority made now;
#   - a platform root that describes a Windows 10 machine (os.ini, registry
#     exports with browsers, Java runtimes and installed middleware, installed
#     updates, certificate stores holding part of the demo hierarchy, program
#     files that carry versions);
#   - a USB token seen through a sysfs root, backed by a SoftHSM2 token.
# DIR/env.sh receives the export lines the program needs; DIR/ready appears
# when everything answers. Whatever it started is stopped when it ends.
#
# usage: demo/start.sh DIR [--chain-files N]
#   --chain-files N   pads the chain directory with copies of a valid chain
#                     file up to N files in all (benchmarks)
set -euo pipefail

usage() {
    echo "uso: $0 PASTA [--chain-files N]" >&2
    exit 2
}

[[ $# -ge 1 ]] || usage
dir=$1
shift
chain_files=0
while [[ $# -gt 0 ]]; do
    case $1 in
        --chain-files)
            [[ $# -ge 2 && $2 =~ ^[0-9]+$ ]] || usage
            chain_files=$2
            shift 2
            ;;
        *) usage ;;
    esac
done

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

say() { echo "[demo] $*" >&2; }
die() {
    echo "[demo] ERRO: $*" >&2
    exit 1
}

for tool in openssl python3 softhsm2-util curl; do
    command -v "$tool" >/dev/null || die "falta o programa $tool (scripts/packages.txt)"
done

if [[ -f $dir/demo.pid ]] && kill -0 "$(cat "$dir/demo.pid")" 2>/dev/null; then
    die "já há uma demonstração rodando em $dir (pid $(cat "$dir/demo.pid"))"
fi

# ---------------------------------------------------------------- helper program
seed=${VELKO_DEMO_SEED:-}
if [[ -z $seed ]]; then
    for candidate in "${BUILD_DIR:-}/demo/velko_demo_seed" "$repo/build/demo/velko_demo_seed"; do
        if [[ -x $candidate ]]; then
            seed=$candidate
            break
        fi
    done
fi
if [[ -z $seed ]]; then
    build=${BUILD_DIR:-$repo/build}
    say "compilando velko_demo_seed em $build"
    [[ -f $build/CMakeCache.txt ]] || cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
    cmake --build "$build" --target velko_demo_seed -j"$(nproc)" >&2
    seed=$build/demo/velko_demo_seed
fi
[[ -x $seed ]] || die "velko_demo_seed não encontrado ($seed)"

softhsm_module=$(dpkg -L softhsm2 2>/dev/null | grep '/libsofthsm2\.so$' | head -n1 || true)
if [[ -z $softhsm_module ]]; then
    for candidate in /usr/lib/softhsm/libsofthsm2.so /usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so; do
        [[ -f $candidate ]] && softhsm_module=$candidate && break
    done
fi
[[ -n $softhsm_module && -f $softhsm_module ]] || die "módulo do SoftHSM2 não encontrado (pacote softhsm2)"

# ---------------------------------------------------------------- clean start
rm -rf "$dir"/{pki,area,vendor,platform,sysfs,softhsm,instalacoes,tmp,cache,config,logs}
rm -f "$dir"/{env.sh,ready,ports,demo.pid}
mkdir -p "$dir"/{pki,area,vendor,platform,sysfs,softhsm,instalacoes,cache,config,logs}
chmod 700 "$dir/cache"
echo $$ >"$dir/demo.pid"

server_pid=
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    rm -f "$dir/ready"
    if [[ -n $server_pid ]] && kill -0 "$server_pid" 2>/dev/null; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -f "$dir/demo.pid"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 0' INT TERM

# A text between single quotes for sh.
sq() { printf "'%s'" "${1//\'/\'\\\'\'}"; }

# ---------------------------------------------------------------- demo PKI
pki=$dir/pki
cat >"$pki/openssl.cnf" <<'EOF'
[req]
distinguished_name = dn
string_mask = utf8only
utf8 = yes
[dn]
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF

# make_cert NAME SUBJECT EXTENSIONS DAYS [ISSUER]: NAME.pem and NAME.key.pem
make_cert() {
    local name=$1 subject=$2 extensions=$3 days=$4 issuer=${5:-}
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$pki/$name.key.pem" 2>/dev/null
    openssl req -new -utf8 -config "$pki/openssl.cnf" -key "$pki/$name.key.pem" -subj "$subject" \
        -out "$pki/$name.csr"
    local signer=(-signkey "$pki/$name.key.pem")
    [[ -n $issuer ]] && signer=(-CA "$pki/$issuer.pem" -CAkey "$pki/$issuer.key.pem")
    openssl x509 -req -in "$pki/$name.csr" "${signer[@]}" -days "$days" -sha256 \
        -set_serial "0x$(openssl rand -hex 12)" -extfile "$pki/openssl.cnf" -extensions "$extensions" \
        -out "$pki/$name.pem" 2>/dev/null
    rm -f "$pki/$name.csr"
}

say "criando a hierarquia de demonstração"
make_cert servidor-ac "/C=BR/O=Fabricante Demo/CN=Autoridade Demo de Servidores" root 3650
make_cert servidor "/C=BR/O=Fabricante Demo/CN=127.0.0.1" server 365 servidor-ac
make_cert raiz-v1 "/C=BR/O=Fabricante Demo/OU=Infraestrutura Demo/CN=AC Raiz Demo v1" root 3650
make_cert inter-v1 "/C=BR/O=Fabricante Demo/OU=Infraestrutura Demo/CN=AC Intermediária Demo v1" ca 1825 raiz-v1
make_cert final-v1 "/C=BR/O=Fabricante Demo/OU=Infraestrutura Demo/CN=AC Final Demo v1" ca 1825 inter-v1
make_cert raiz-v2 "/C=BR/O=Fabricante Demo/OU=Infraestrutura Demo/CN=AC Raiz Demo v2" root 3650
make_cert inter-v2 "/C=BR/O=Fabricante Demo/OU=Infraestrutura Demo/CN=AC Intermediária Demo v2" ca 1825 raiz-v2
make_cert avulsa "/C=BR/O=Fabricante Demo/OU=Parceiros Demo/CN=AC Avulsa Demo" root 3650
cat "$pki/servidor.pem" "$pki/servidor-ac.pem" >"$pki/servidor-cadeia.pem"

# ---------------------------------------------------------------- download area
area=$dir/area
mkdir -p "$area/cadeias/v2" "$area/instaladores" "$area/java"

# Each status of the chain report: complete (bundle and single root), partial
# (its root is missing), not installed, and present but untrusted.
openssl crl2pkcs7 -nocrl -certfile "$pki/inter-v1.pem" -certfile "$pki/raiz-v1.pem" -outform DER \
    -out "$area/cadeias/cadeia-demo-v1.p7b"
cp "$pki/raiz-v1.pem" "$area/cadeias/ac-raiz-demo-v1.crt"
openssl crl2pkcs7 -nocrl -certfile "$pki/inter-v2.pem" -certfile "$pki/raiz-v2.pem" -outform DER \
    -out "$area/cadeias/v2/cadeia-demo-v2.p7b"
openssl x509 -in "$pki/final-v1.pem" -outform DER -out "$area/cadeias/ac-final-demo-v1.cer"
openssl x509 -in "$pki/avulsa.pem" -outform DER -out "$area/cadeias/ac-avulsa-demo.cer"
echo "Cadeias de certificados da infraestrutura de demonstração." >"$area/cadeias/LEIA-ME.txt"

present=$(find "$area/cadeias" -name '*.p7b' -o -name '*.crt' -o -name '*.cer' | wc -l)
if ((chain_files > present)); then
    mkdir -p "$area/cadeias/extra"
    for ((i = present + 1; i <= chain_files; i++)); do
        cp "$pki/raiz-v1.pem" "$area/cadeias/extra/ac-raiz-demo-v1-$(printf '%04d' "$i").crt"
    done
fi

# write_installer FILE NAME: a program that records its arguments, one a line,
# in instalacoes/NAME.args, and a line in instalacoes/instalacoes.log.
write_installer() {
    local file=$1 name=$2
    local record
    record=$(sq "$dir/instalacoes/$name")
    cat >"$file" <<EOF
#!/bin/sh
# Instalador de demonstração: não instala nada, só registra como foi chamado.
record=$record
for a in "\$@"; do printf '%s\n' "\$a"; done >"\$record.args.tmp" && mv "\$record.args.tmp" "\$record.args"
{ printf '%s $name' "\$(date '+%Y-%m-%d %H:%M:%S')"; for a in "\$@"; do printf ' [%s]' "\$a"; done; echo; } \\
    >>"\$(dirname "\$record")/instalacoes.log"
EOF
    chmod 755 "$file"
}
write_installer "$area/instaladores/middleware-demo-2.0.exe" middleware-demo
write_installer "$area/instaladores/driver-token-demo-3.1.exe" driver-token-demo
write_installer "$area/java/jre-8u401-windows-x64.exe" java

json_text() { python3 -c 'import json,sys; print(json.dumps(sys.argv[1]), end="")' "$1"; }
module_json=$(json_text "$softhsm_module")
cat >"$area/config.txt" <<EOF
{
  "hardwares": [
    {
      "type": "token",
      "model": "Token Demo USB",
      "manufacturer": "Fabricante Demo",
      "requires": ["Middleware Demo", "Driver Token Demo"],
      "usbNames": ["Token Demo%"],
      "library": {"Windows": $module_json, "Linux": $module_json}
    },
    {
      "type": "smartCard",
      "model": "Cartão Demo",
      "manufacturer": "Fabricante Demo",
      "requires": ["Middleware Demo"],
      "atrs": ["3b f8 13 00 00 81 31 fe 15 44 6d 6f 43 61 72 74 6f"],
      "library": {"Windows": $module_json, "Linux": $module_json},
      "unauthorizedV2": true
    }
  ],
  "installers": {
    "Middleware Demo": [
      {
        "operatingSystem": "Windows",
        "versions": ["7", "8", "8.1", "10"],
        "architecture": 32,
        "registryUninstall": {"company": "Fabricante Demo", "softwareName": "Middleware Demo", "requiredVersion": "2.0"},
        "location": "/instaladores/middleware-demo-2.0-x86.exe",
        "parameters": "/quiet"
      },
      {
        "operatingSystem": "Windows",
        "versions": ["7", "8", "8.1", "10"],
        "architecture": 64,
        "registryUninstall": {"company": "Fabricante Demo", "softwareName": "Middleware Demo", "requiredVersion": "2.0"},
        "location": "/instaladores/middleware-demo-2.0.exe",
        "parameters": "/quiet /norestart"
      }
    ],
    "Driver Token Demo": [
      {
        "operatingSystem": "Windows",
        "versions": ["8.1", "10"],
        "architecture": 64,
        "registryUninstall": {"company": "Fabricante Demo", "softwareName": "Driver Token Demo", "requiredVersion": "3.1"},
        "location": "/instaladores/driver-token-demo-3.1.exe",
        "parameters": "/S /LANG=pt-BR /D=\"C:\\\\Arquivos de Programas\\\\Fabricante Demo\""
      }
    ]
  }
}
EOF

# ---------------------------------------------------------------- the Windows machine
platform=$dir/platform
mkdir -p "$platform/registry" "$platform/wmi"
cat >"$platform/os.ini" <<'EOF'
; Windows 10, 64 bits, estação de trabalho
major=10
minor=0
build=19045
servicePack=0
productType=workstation
architecture=64
EOF

printf 'HotFixID\tName\tDescription\tInstalledOn\n' >"$platform/wmi/Win32_QuickFixEngineering.tsv"
printf '%s\t%s\t%s\t%s\n' \
    KB5031988 '' Update 10/11/2023 \
    KB5032189 '' 'Security Update' 14/11/2023 \
    KB5032907 'Atualização de pilha de manutenção' Update 12/12/2023 \
    >>"$platform/wmi/Win32_QuickFixEngineering.tsv"

# Program files that carry their versions, where the registry points.
drive=$platform/drive_c
mkdir -p "$drive/Program Files/Internet Explorer" "$drive/Program Files/Google/Chrome/Application" \
    "$drive/Program Files/Mozilla Firefox"
"$seed" pe-version "$drive/Program Files/Internet Explorer/iexplore.exe" 11.0.19041.3636
"$seed" pe-version "$drive/Program Files/Google/Chrome/Application/chrome.exe" 120.0.6099.110
"$seed" pe-version "$drive/Program Files/Mozilla Firefox/firefox.exe" 121.0.0.8720

cat >"$platform/registry/10-navegadores.reg" <<'EOF'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Clients\StartMenuInternet\IEXPLORE.EXE\shell\open\command]
@="\"C:\\Program Files\\Internet Explorer\\iexplore.exe\""

[HKEY_LOCAL_MACHINE\SOFTWARE\Clients\StartMenuInternet\Google Chrome\shell\open\command]
@="\"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe\""

[HKEY_LOCAL_MACHINE\SOFTWARE\Clients\StartMenuInternet\FIREFOX.EXE\shell\open\command]
@="\"C:\\Program Files\\Mozilla Firefox\\firefox.exe\""

[HKEY_CURRENT_USER\SOFTWARE\Clients\StartMenuInternet]
@="Google Chrome"
EOF

# The middleware is recent enough; the token driver is older than required.
cat >"$platform/registry/20-programas.reg" <<'EOF'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{6D2F4C1A-0000-4D45-4D4F-4D4944444C45}]
"DisplayName"="Middleware Demo"
"Publisher"="Fabricante Demo"
"DisplayVersion"="2.1.0"
"InstallLocation"="C:\\Program Files\\Fabricante Demo\\Middleware\\"

[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\DriverTokenDemo]
"DisplayName"="Driver Token Demo"
"Publisher"="Fabricante Demo"
"DisplayVersion"="3.0"
EOF

# ---------------------------------------------------------------- the USB token
usb=$dir/sysfs/bus/usb/devices/1-2
mkdir -p "$usb"
echo f0de >"$usb/idVendor"
echo 0d01 >"$usb/idProduct"
echo "Token Demo USB" >"$usb/product"
echo "Fabricante Demo" >"$usb/manufacturer"
echo DEMO0001 >"$usb/serial"

mkdir -p "$dir/softhsm/tokens"
cat >"$dir/softhsm/softhsm2.conf" <<EOF
directories.tokendir = $dir/softhsm/tokens
objectstore.backend = file
log.level = ERROR
slots.removable = false
EOF
SOFTHSM2_CONF=$dir/softhsm/softhsm2.conf softhsm2-util --init-token --free --label "Token Demo" \
    --so-pin 12345678 --pin 1234 >/dev/null

# ---------------------------------------------------------------- stores
# Complete: root v1 trusted, its intermediate present. Partial: the v2
# intermediate without its root. Untrusted: a self-signed authority among the
# intermediates.
"$seed" --root "$platform" add ROOT "$pki/raiz-v1.pem"
"$seed" --root "$platform" add CA "$pki/inter-v1.pem"
"$seed" --root "$platform" add CA "$pki/inter-v2.pem"
"$seed" --root "$platform" add CA "$pki/avulsa.pem"

# ---------------------------------------------------------------- servers
cat >"$dir/vendor/index.html" <<'EOF'
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Java (demonstração)</title></head>
<body><p>Site de demonstração do fornecedor do Java.</p></body></html>
EOF
say "iniciando os servidores HTTPS"
python3 "$here/server.py" --area "$area" --vendor "$dir/vendor" --cert "$pki/servidor-cadeia.pem" \
    --key "$pki/servidor.key.pem" --ports "$dir/ports" --log "$dir/logs/servidores.log" \
    --redirect "/download/AutoDL?BundleId=248242_demo" /java/jre-8u401-windows-x64.exe \
    --redirect "/download/AutoDL?BundleId=248240_demo" /java/jre-8u401-windows-i586-iftw.exe \
    2>>"$dir/logs/servidores.log" &
server_pid=$!

for ((i = 0; i < 200; i++)); do
    [[ -f $dir/ports ]] && break
    kill -0 "$server_pid" 2>/dev/null || die "o servidor terminou ao iniciar (veja $dir/logs/servidores.log)"
    sleep 0.05
done
[[ -f $dir/ports ]] || die "o servidor não informou suas portas"
area_port=$(sed -n 's/^area=//p' "$dir/ports")
vendor_port=$(sed -n 's/^vendor=//p' "$dir/ports")
area_url=https://127.0.0.1:$area_port
vendor_url=https://127.0.0.1:$vendor_port

mkdir -p "$dir/vendor/en/download"
cat >"$dir/vendor/en/download/manual.jsp" <<EOF
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Download manual do Java (demonstração)</title></head>
<body>
<h1>Java para Windows</h1>
<ul>
<li><a title="Instalador online" href="$vendor_url/download/AutoDL?BundleId=248240_demo">Windows Online</a></li>
<li><a title="Instalador completo" href="$vendor_url/download/AutoDL?BundleId=248242_demo">Windows Offline (64 bits)</a></li>
</ul>
</body></html>
EOF

# Java runtimes: one from the vendor's own keys, one from its uninstall entry
# (whose Contact is the vendor's home page, written as http with the host and
# port though the site answers over https), both older than the page's.
cat >"$platform/registry/30-java.reg" <<EOF
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\JavaSoft\\Java Runtime Environment\\1.8.0_351]
"JavaHome"="C:\\\\Program Files\\\\Java\\\\jre1.8.0_351\\\\"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\JavaSoft\\Java Runtime Environment\\1.8.0_351\\MSI]
"FullVersion"="1.8.0_351"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{26A24AE4-039D-4CA4-87B4-2F32180202F0}]
"DisplayName"="Java 8 Update 202"
"DisplayVersion"="8.0.2020.8"
"Publisher"="Fornecedor Java Demo"
"Contact"="http://127.0.0.1:$vendor_port"
"InstallLocation"="C:\\\\Program Files (x86)\\\\Java\\\\jre1.8.0_202\\\\"
EOF

cat >"$dir/env.sh" <<EOF
# Ambiente da demonstração em $dir
export VELKO_DOWNLOAD_BASE_URL=$(sq "$area_url")
export VELKO_JAVA_VENDOR_URL=$(sq "$vendor_url")
export VELKO_CA_BUNDLE=$(sq "$pki/servidor-ac.pem")
export VELKO_PLATFORM_ROOT=$(sq "$platform")
export VELKO_SYSFS_ROOT=$(sq "$dir/sysfs")
export SOFTHSM2_CONF=$(sq "$dir/softhsm/softhsm2.conf")
export XDG_CACHE_HOME=$(sq "$dir/cache")
export XDG_CONFIG_HOME=$(sq "$dir/config")
export VELKO_DEMO_DIR=$(sq "$dir")
export VELKO_DEMO_SEED=$(sq "$seed")
export VELKO_DEMO_TOKEN_PIN='1234'
EOF

for url in "$area_url/config.txt" "$area_url/cadeias/" "$vendor_url/en/download/manual.jsp"; do
    curl -sSf --max-time 10 --cacert "$pki/servidor-ac.pem" -o /dev/null "$url" ||
        die "$url não respondeu"
done

touch "$dir/ready"
say "demonstração pronta em $dir; para usar:"
echo "  source $(sq "$dir/env.sh")"
cat "$dir/env.sh"
say "Ctrl+C encerra"

wait "$server_pid"
