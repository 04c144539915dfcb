# Makes the test run's folder fresh: RUN with the FOLDERS below it (separated
# by commas). The runtime folder is the owner's alone, as the XDG rules want;
# the others stay open to other users, because a test runs tbxtool as another
# user on a folder of its own.
file(REMOVE_RECURSE ${RUN})
string(REPLACE "," ";" folders "${FOLDERS}")
foreach(folder ${folders})
  file(MAKE_DIRECTORY ${RUN}/${folder})
endforeach()
file(CHMOD ${RUN}/${RUNTIME} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
