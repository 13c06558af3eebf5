# The sounds in a recording of the speaker: reads one signed sample a line (od -td2 output).
# For each stretch of one steady pitch (three periods or more) it prints
#   tone <start s> <length ms> <pitch hz> <began>
# where <began> is "onset" after silence and "glide" straight from the previous pitch; for each
# sound from silence to silence it prints
#   sound <start s> <length ms> <onset peak> <release peak> <peak>
# with the largest sample in its first and in its last half millisecond, and in all of it.
# Set `rate` (samples a second) with -v. Silence is 2 ms or more of samples near zero.
function abs(v) { return v < 0 ? -v : v }
function end_run(end_sample) {
  if (run_count >= 3) {
    printf "tone %.4f %.1f %.2f %s\n", run_start / rate, (end_sample - run_start) * 1000 / rate,
           rate / (run_sum / run_count), run_began
  }
  run_count = 0; run_sum = 0
}
function end_sound(end_sample) {
  release = 0
  for (i = end_sample - edge; i < end_sample; i++) if (recent[i % edge] > release) release = recent[i % edge]
  printf "sound %.4f %.1f %d %d %d\n", sound_start / rate, (end_sample - sound_start) * 1000 / rate,
         onset, release, peak
}
BEGIN {
  if (rate == 0) rate = 48000
  quiet_needed = rate / 500; edge = rate / 2000; in_sound = 0; prev = 0
}
{
  s = $1 + 0; n = NR - 1; a = abs(s)
  recent[n % edge] = a
  if (a > 50) {
    if (!in_sound) {
      in_sound = 1; sound_start = n; run_start = n; run_began = "onset"; last_cross = -1
      run_count = 0; run_sum = 0; peak = 0; onset = 0
    }
    quiet = 0; last_loud = n
  } else if (in_sound && ++quiet >= quiet_needed) {
    end_run(last_loud + 1); end_sound(last_loud + 1); in_sound = 0
  }
  if (in_sound) {
    if (a > peak) peak = a
    if (n - sound_start < edge && a > onset) onset = a
  }
  if (in_sound && prev < 0 && s >= 0) {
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
          end_run(last_cross); run_start = last_cross; run_began = "glide"
        }
      }
      run_sum += period; run_count++; last_period = period
    }
    last_cross = t
  }
  prev = s
}
END { if (in_sound) { end_run(last_loud + 1); end_sound(last_loud + 1) } }
