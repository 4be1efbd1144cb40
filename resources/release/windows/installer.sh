# The Windows edition's installer package and Authenticode signatures, sourced by
# scripts/release.sh and by the package's test (tests/win/msi_test.sh).
#
# build_msi STAGE VERSION ICON OUTPUT
#   rdpbatch-<version>-x64.msi from rdpbatch.wxs beside this file: STAGE holds rdpbatch.exe,
#   LICENSE.txt and THIRD-PARTY-NOTICES.txt. The same inputs give the same bytes: the files'
#   times (in the cabinet) and the database's times are SOURCE_DATE_EPOCH, wixl and msibuild
#   run under faketime, the product code is derived from the version and the package code
#   from a hash of all inputs.
# msi_product_code VERSION
#   The product code a version's package carries.
#
# Signing, when an organisation supplies a certificate (nothing is signed otherwise):
#   RDPBATCH_SIGN_PKCS12          a PKCS#12 file (.p12/.pfx) with the certificate and its key
#   RDPBATCH_SIGN_PKCS11_MODULE   or a PKCS#11 module (a token's or an HSM's .so), with
#   RDPBATCH_SIGN_PKCS11_KEY      the key's PKCS#11 URI, and
#   RDPBATCH_SIGN_PKCS11_CERT     the certificate: its PKCS#11 URI or a file (PEM or DER)
#   RDPBATCH_SIGN_PASSWORD_FILE   where the PKCS#12 password or the token's PIN is read from,
#                                 once: a file only the signer can read, or a descriptor
#                                 (/dev/fd/3) a secret store writes into. Without it the
#                                 password is asked for on the terminal.
#   RDPBATCH_SIGN_TIMESTAMP_URL   an RFC 3161 timestamp server (optional)
# The password goes to osslsigncode through a pipe (-readpass /dev/fd/N): it is never on a
# command line, in the environment, in a file of the build or in its output.
# signing_configured                 true when a certificate is named
# prepare_signing                    checks the settings and reads the password (once)
# signing_description                what signs, in words
# sign_file IN OUT                   an Authenticode signature (exe or MSI), made at
#                                    SOURCE_DATE_EPOCH (or timestamped by the server)
# extract_signature SIGNED OUT       the signature alone (PKCS#7, DER)
# attach_signature UNSIGNED SIG OUT  an unsigned file with a signature taken from another

installer_sources=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Fixed for every version; the namespace of the product codes too.
msi_upgrade_code=AFD418D8-D8B8-4F7A-88C1-8880CDC13EFF
msi_product_name=岚隼3389批量管理工具

msi_product_code() {
  /usr/bin/python3 -c 'import sys, uuid
print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), "rdpbatch " + sys.argv[2])).upper())' "$msi_upgrade_code" "$1"
}

# exe_file_version EXE: the file version in the exe's version resource (VS_FIXEDFILEINFO).
exe_file_version() {
  /usr/bin/python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.find(struct.pack("<I", 0xFEEF04BD))
if at < 0:
    sys.exit(sys.argv[1] + " has no version resource")
high, low = struct.unpack_from("<II", data, at + 8)
print("%d.%d.%d.%d" % (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF))' "$1"
}

# msi_sql DATABASE QUERY...: each query run by msibuild (under the fixed time).
msi_sql() {
  local database=$1 query
  shift
  for query in "$@"; do
    "${msi_faketime[@]}" msibuild "$database" -q "$query" || {
      echo "msibuild failed on $database: $query" >&2
      return 1
    }
  done
}

build_msi() {
  local stage=$1 version=$2 icon=$3 output=$4 work file package_code file_version
  local -a msi_faketime
  work=$(mktemp -d "${TMPDIR:-/tmp}/rdpbatch-msi.XXXXXX")
  # wixl takes the files by names relative to where it runs, and the cabinet takes their
  # times: a copy of everything, in one folder, at the release's time.
  mkdir "$work/stage"
  for file in rdpbatch.exe LICENSE.txt THIRD-PARTY-NOTICES.txt; do
    cp "$stage/$file" "$work/stage/$file"
  done
  cp "$icon" "$work/rdpbatch.ico"
  cp "$installer_sources/rdpbatch.wxs" "$work/rdpbatch.wxs"
  find "$work" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  # Frozen at the release's time (the database's creation and save times), in UTC (the
  # cabinet's file times are local times).
  msi_faketime=(env TZ=UTC faketime -f "$(TZ=UTC date -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')")
  # The package code names these exact bytes: a hash of every input.
  package_code=$(cd "$work" && {
    echo "$version"
    sha256sum rdpbatch.wxs rdpbatch.ico stage/*
    sed -n '/^build_msi()/,/^}/p' "$installer_sources/installer.sh"
  } | sha256sum | /usr/bin/python3 -c 'import sys, uuid
print("{%s}" % str(uuid.UUID(sys.stdin.read()[:32], version=4)).upper())')
  (cd "$work" && "${msi_faketime[@]}" wixl -a x64 -D Version="$version" \
    -D ProductCode="$(msi_product_code "$version")" -D Stage=stage -D Icon=rdpbatch.ico \
    -o package.msi rdpbatch.wxs 2>&1 | grep -v 'builder.vala:[0-9]*: unimplemented' >&2
    [ "${PIPESTATUS[0]}" -eq 0 ]) || {
    echo "wixl failed" >&2
    rm -rf "$work"
    return 1
  }
  # The program is a versioned file: its row carries its version (wixl leaves it empty), so
  # Windows Installer's file rules compare versions, not dates.
  file_version=$(exe_file_version "$work/stage/rdpbatch.exe") || {
    rm -rf "$work"
    return 1
  }
  # The texts: the database's code page first (Simplified Chinese, as Windows Installer
  # reads it on any system), then the strings in it. A version that differs only in its
  # fourth field also counts as older: the upgrade row's maximum is included (0x200, a key
  # column: the row is written again).
  printf '\r\n\r\n936\t_ForceCodepage\r\n' >"$work/_ForceCodepage.idt"
  (cd "$work" && "${msi_faketime[@]}" msibuild package.msi -i _ForceCodepage.idt) &&
    msi_sql "$work/package.msi" \
      "UPDATE \`Property\` SET \`Value\` = '$msi_product_name' WHERE \`Property\` = 'ProductName'" \
      "UPDATE \`Shortcut\` SET \`Name\` = 'rdpbatch|$msi_product_name', \`Description\` = '管理远程桌面（3389）主机并连接' WHERE \`Shortcut\` = 'StartMenuShortcut'" \
      "UPDATE \`File\` SET \`Version\` = '$file_version', \`Language\` = '2052' WHERE \`File\` = 'rdpbatch.exe'" \
      "UPDATE \`Feature\` SET \`Title\` = '$msi_product_name' WHERE \`Feature\` = 'Complete'" \
      "UPDATE \`LaunchCondition\` SET \`Description\` = '已安装更新版本的${msi_product_name}，不能安装较旧的版本。' WHERE \`Condition\` = 'NOT WIX_DOWNGRADE_DETECTED'" \
      "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED'" \
      "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMin\`, \`VersionMax\`, \`Language\`, \`Attributes\`, \`Remove\`, \`ActionProperty\`) VALUES ('{$msi_upgrade_code}', '', '$version', '', 513, '', 'WIX_UPGRADE_DETECTED')" &&
    "${msi_faketime[@]}" msibuild "$work/package.msi" -s "$msi_product_name $version" "rdpbatch maintainers" \
      "x64;2052" "$package_code" || {
    rm -rf "$work"
    return 1
  }
  mv "$work/package.msi" "$output"
  rm -rf "$work"
}

signing_configured() {
  [ -n "${RDPBATCH_SIGN_PKCS12:-}" ] || [ -n "${RDPBATCH_SIGN_PKCS11_MODULE:-}" ]
}

# What the signatures are made with, for the build's output.
signing_description() {
  if [ -n "${RDPBATCH_SIGN_PKCS12:-}" ]; then
    echo "the PKCS#12 file $RDPBATCH_SIGN_PKCS12"
  else
    echo "the key $RDPBATCH_SIGN_PKCS11_KEY of the PKCS#11 module $RDPBATCH_SIGN_PKCS11_MODULE"
  fi
}

# The password is read once (a descriptor can be read only once) into signing_password, which
# stays in this shell (not exported); signing_arguments name the key and the certificate.
prepare_signing() {
  signing_password=""
  signing_arguments=()
  if [ -n "${RDPBATCH_SIGN_PKCS12:-}" ]; then
    if [ -n "${RDPBATCH_SIGN_PKCS11_MODULE:-}" ]; then
      echo "Name either a PKCS#12 file (RDPBATCH_SIGN_PKCS12) or a PKCS#11 module, not both" >&2
      return 1
    fi
    [ -r "$RDPBATCH_SIGN_PKCS12" ] || {
      echo "Cannot read the PKCS#12 file $RDPBATCH_SIGN_PKCS12 (RDPBATCH_SIGN_PKCS12)" >&2
      return 1
    }
    signing_arguments=(-pkcs12 "$RDPBATCH_SIGN_PKCS12")
  else
    if [ -z "${RDPBATCH_SIGN_PKCS11_KEY:-}" ] || [ -z "${RDPBATCH_SIGN_PKCS11_CERT:-}" ]; then
      echo "A PKCS#11 module needs RDPBATCH_SIGN_PKCS11_KEY (the key's URI) and" \
        "RDPBATCH_SIGN_PKCS11_CERT (the certificate's URI or file)" >&2
      return 1
    fi
    signing_arguments=(-pkcs11module "$RDPBATCH_SIGN_PKCS11_MODULE" -key "$RDPBATCH_SIGN_PKCS11_KEY")
    case $RDPBATCH_SIGN_PKCS11_CERT in
      pkcs11:*) signing_arguments+=(-pkcs11cert "$RDPBATCH_SIGN_PKCS11_CERT") ;;
      *) signing_arguments+=(-certs "$RDPBATCH_SIGN_PKCS11_CERT") ;;
    esac
  fi
  if [ -n "${RDPBATCH_SIGN_PASSWORD_FILE:-}" ]; then
    IFS= read -r signing_password <"$RDPBATCH_SIGN_PASSWORD_FILE" || [ -n "$signing_password" ] || {
      echo "Cannot read the signing password from $RDPBATCH_SIGN_PASSWORD_FILE" >&2
      return 1
    }
  elif [ -t 0 ]; then
    IFS= read -r -s -p "The password of the signing key: " signing_password
    echo >&2
  else
    echo "No signing password: name its file in RDPBATCH_SIGN_PASSWORD_FILE" >&2
    return 1
  fi
}

sign_file() {
  local input=$1 output=$2 time=(-time "$SOURCE_DATE_EPOCH")
  # A timestamp server's answer carries the time of signing, and the bytes differ each time.
  [ -z "${RDPBATCH_SIGN_TIMESTAMP_URL:-}" ] || time=(-ts "$RDPBATCH_SIGN_TIMESTAMP_URL")
  rm -f "$output"
  # printf is the shell's own: the password reaches the pipe without a command line.
  osslsigncode sign "${signing_arguments[@]}" -readpass <(printf '%s' "$signing_password") \
    -h sha256 -n "$msi_product_name" "${time[@]}" \
    -in "$input" -out "$output" >"$output.log" 2>&1 || {
    cat "$output.log" >&2
    rm -f "$output.log" "$output"
    echo "Signing $input failed" >&2
    return 1
  }
  rm -f "$output.log"
}

extract_signature() {
  rm -f "$2"
  osslsigncode extract-signature -in "$1" -out "$2" >/dev/null
}

# osslsigncode checks the attached signature against the file (a file that differs from the
# signed one fails) and its certificate chain: trusted here are the certificates the
# signature carries and the system's, since what counts is that the bytes match; whether
# the signer is trusted is the verifier's question.
attach_signature() {
  local trusted status
  trusted=$(mktemp)
  openssl pkcs7 -inform DER -in "$2" -print_certs >"$trusted" 2>/dev/null
  [ ! -r /etc/ssl/certs/ca-certificates.crt ] || cat /etc/ssl/certs/ca-certificates.crt >>"$trusted"
  rm -f "$3"
  osslsigncode attach-signature -sigin "$2" -CAfile "$trusted" -in "$1" -out "$3" >"$3.log" 2>&1
  status=$?
  [ $status -eq 0 ] || { cat "$3.log" >&2; rm -f "$3"; echo "The signature $2 does not fit $1" >&2; }
  rm -f "$trusted" "$3.log"
  return $status
}
