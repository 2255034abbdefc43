# veilmix-render --check (check/), and the name of the target it reports,
# from the target's row of scripts/targets.txt (cmake/target.cmake).
target_link_libraries(veilmix_render_core PUBLIC veilmix_check)
target_compile_definitions(veilmix_check PRIVATE
  VEILMIX_TARGET_NAME="${VEILMIX_TARGET_ARCH} ${VEILMIX_TARGET_SYSTEM}")
