# Where an installed program lives under the install prefix. The programs sit
# together in a private folder (the installer finds its setup package beside
# itself), their shipped data in the data folder, and the menu finds both
# through the links in bin. The program finds its data from its own location,
# so the relative path between the two folders is built into it.
include(GNUInstallDirs)
set(VORLANE_INSTALL_PROGRAM_DIR "lib/vorlaneai")
set(VORLANE_INSTALL_DATA_DIR "${CMAKE_INSTALL_DATADIR}/vorlaneai")
file(RELATIVE_PATH VORLANE_INSTALLED_DATA_RELATIVE "/prefix/${VORLANE_INSTALL_PROGRAM_DIR}" "/prefix/${VORLANE_INSTALL_DATA_DIR}")
