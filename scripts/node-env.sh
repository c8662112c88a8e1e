# Sourced by the set-up, build and test scripts: when the set-up had to bring
# its own Node.js (the machine's is missing or older than the front end's
# tools accept), put it first on PATH, with its headers for native modules.
halvore_node_home="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/node/node_modules"
if [ -x "$halvore_node_home/.bin/node" ]; then
  export PATH="$halvore_node_home/.bin:$PATH"
  for halvore_node_pkg in "$halvore_node_home"/node-linux-*; do
    if [ -d "$halvore_node_pkg/include/node" ]; then export npm_config_nodedir="$halvore_node_pkg"; fi
  done
  unset halvore_node_pkg
fi
unset halvore_node_home
