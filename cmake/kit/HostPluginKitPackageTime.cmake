# Read by CPack before it packs (CPACK_PROJECT_CONFIG_FILE): the ZIP's DOS
# times are local times, so CPack packs in UTC; the files' times themselves
# are the commit's (HostPluginKitRelease.cmake).
set(ENV{TZ} UTC)
