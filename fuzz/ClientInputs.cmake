# Targets for what a client process receives.
