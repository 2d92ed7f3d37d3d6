# Token detection tests open SoftHSM2 through the fault-injecting module of
# tests/support/p11fault (built first, its path compiled in).
add_dependencies(${VELKO_TEST_TARGET} velko_p11fault)
target_compile_definitions(${VELKO_TEST_TARGET} PRIVATE VELKO_P11FAULT_MODULE="$<TARGET_FILE:velko_p11fault>")
# The demo-machine tests start demo/start.sh, which needs its helper program.
add_dependencies(${VELKO_TEST_TARGET} velko_demo_seed)
