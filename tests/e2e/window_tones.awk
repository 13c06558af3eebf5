# The tones in a recording of the speaker: reads one signed sample a line (od -td2 output) and
# prints one line for each stretch of one steady pitch:
#   tone <start s> <length ms> <pitch hz> <began> <onset peak> <peak> <release peak>
# <began> is "onset" after silence, "glide" straight from the previous pitch. <onset peak> and
# <release peak> are the largest sample in the first and last half millisecond of a sound
# (0 where the stretch has no such end), <peak> the largest in the whole stretch.
# Set `rate` (samples a second) with -v. Silence is 2 ms or more of samples near zero.
function abs(v) { return v < 0 ? -v : v }
function end_run(end_sample, release) {
  if (run_count > 0 || run_began == "onset") {
    pitch = run_count > 0 ? rate / (run_sum / run_count) : 0
    printf "tone %.4f %.1f %.2f %s %d %d %d\n", run_start / rate,
           (end_sample - run_start) * 1000 / rate, pitch, run_began, run_onset, run_peak, release
  }
  run_count = 0; run_sum = 0; run_peak = 0; run_onset = 0
}
BEGIN {
  if (rate == 0) rate = 48000
  quiet_needed = rate / 500; edge = rate / 2000; in_tone = 0; prev = 0
}
{
  s = $1 + 0; n = NR - 1; a = abs(s)
  recent[n % edge] = a
  if (a > 50) {
    if (!in_tone) {
      in_tone = 1; run_start = n; sound_start = n; last_cross = -1
      run_count = 0; run_sum = 0; run_peak = 0; run_onset = 0; run_began = "onset"
    }
    quiet = 0; last_loud = n
  } else if (in_tone && ++quiet >= quiet_needed) {
    release = 0
    for (i = last_loud - edge + 1; i <= last_loud; i++) if (recent[i % edge] > release) release = recent[i % edge]
    end_run(last_loud + 1, release); in_tone = 0
  }
  if (in_tone) {
    if (a > run_peak) run_peak = a
    if (n - sound_start < edge && a > run_onset) run_onset = a
  }
  if (in_tone && prev < 0 && s >= 0) {
    t = n - 1 + (-prev) / (s - prev)
    if (last_cross >= 0) {
      period = t - last_cross
      # The first periods of a stretch may mix two pitches: they count only once steady.
      if (run_count > 0 && run_count < 3 && (period > last_period * 1.02 || period < last_period * 0.98)) {
        run_count = 0; run_sum = 0
      }
      if (run_count >= 3) {
        mean = run_sum / run_count
        # A new pitch without a gap: the stretch ends at the last crossing of the old one.
        if (period > mean * 1.02 || period < mean * 0.98) {
          end_run(last_cross, 0); run_start = last_cross; run_began = "glide"
        }
      }
      run_sum += period; run_count++; last_period = period
    }
    last_cross = t
  }
  prev = s
}
END { if (in_tone) end_run(last_loud + 1, 0) }
