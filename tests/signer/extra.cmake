# Token tests: SoftHSM2 directly, and through the fault-injecting module of
# tests/support/p11fault (built first, its path compiled in).
add_dependencies(${VELKO_TEST_TARGET} velko_p11fault velko_p11fault_nodecrypt)
target_compile_definitions(${VELKO_TEST_TARGET} PRIVATE
  VELKO_P11FAULT_MODULE="$<TARGET_FILE:velko_p11fault>"
  VELKO_P11FAULT_NODECRYPT_MODULE="$<TARGET_FILE:velko_p11fault_nodecrypt>")
