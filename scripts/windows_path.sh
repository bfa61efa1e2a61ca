# Sourced by the demo and the benchmarks: the path a Windows program under Wine sees for a path on
# this machine (Wine maps the root to drive Z:).
windows_path() { local p=${1//\//\\}; echo "Z:$p"; }
