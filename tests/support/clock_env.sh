# Sourced by the shell tests that start programs with `env -i`: the variables through which a run
# of the tests is given another clock (Debian's faketime) reach those programs too, so that every
# program of one test sees the same day.
clock_env=()
for clock_variable in LD_PRELOAD FAKETIME FAKETIME_SHARED; do
  [[ -n ${!clock_variable:-} ]] && clock_env+=("$clock_variable=${!clock_variable}")
done
unset clock_variable
