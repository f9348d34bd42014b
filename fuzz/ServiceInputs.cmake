# Targets for what the daemon receives from its device.
