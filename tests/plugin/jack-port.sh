# Sourced by the real-host scripts.  wait_port NAME: waits for a JACK port
# by name, 15 s at most (jack_lsp itself has hung on a starting server, so
# each call gets 2 s).
wait_port() {
  local end=$((SECONDS + 15))
  while ((SECONDS < end)); do
    timeout -k 1 2 jack_lsp 2>/dev/null | grep -qx "$1" && return 0
    sleep 0.1
  done
  return 1
}
