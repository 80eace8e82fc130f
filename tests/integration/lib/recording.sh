# Sourced by integration scripts after common.sh: records from a PulseAudio source and checks
# the tone heard. The sourcing script sets $work.

# Records $2 seconds (default 1) from source $3 (default Quorell_UID) into $1 as 16-bit mono at
# 48 kHz. A null sink hands its monitor's audio out in bursts, so a recorder stopped by a signal
# may have written nothing yet: parec is instead stopped by its reader once enough has arrived.
record() {
  bytes=$((96000 * ${2:-1}))
  timeout 15 sh -c 'parec -d "$3" --latency-msec=50 --format=s16le --rate=48000 \
    --channels=1 --raw 2>"$1" | head -c "$2"' sh "$work/parec.err" "$bytes" "${3:-Quorell_UID}" >"$1"
  [ "$(stat -c %s "$1")" = "$bytes" ] || fail "parec did not record enough: $(cat "$work/parec.err")"
}

# Prints sox's figure named $2 (for example "RMS     amplitude") for the last second of the
# recording $1.
figure() {
  sox -t raw -r 48000 -e signed-integer -b 16 -c 1 "$1" -n trim -1 stat 2>&1 |
    sed -n "s/^$2: *//p"
}

louder_than() {
  awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 > b + 0) }'
}

# Fails unless the last second of recording $1 carries a tone near $2 Hz; $3 says what it is.
# sox's rough frequency counts zero crossings, so one gap or click (a starved machine) moves it
# by tens of hertz; 100 Hz either way still tells the voice (440) from the microphone (1000).
expect_tone() {
  level=$(figure "$1" "RMS     amplitude")
  frequency=$(figure "$1" "Rough   frequency")
  louder_than "$level" 0.02 || fail "$3 was not heard: RMS ${level:-none}"
  louder_than "$frequency" $(($2 - 100)) && louder_than $(($2 + 100)) "$frequency" ||
    fail "the recording carried ${frequency:-no} Hz instead of $3 ($2 Hz)"
  echo "$script_name: heard $3 at RMS $level, about $frequency Hz"
}
