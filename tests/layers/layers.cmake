# A tree whose libraries are in order but whose folders are not: common's
# clock includes a header of shell, the folder above it.
set(sw_layer_libraries shell common)
set(sw_layer_shell_modules shell/window_rule)
set(sw_layer_shell_depends )
set(sw_layer_common_modules common/clock)
set(sw_layer_common_depends shell)
