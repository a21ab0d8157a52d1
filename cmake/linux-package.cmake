# Installing on Linux: the program, its menu entry ("VELK", in Office) and its icon in the
# hicolor theme's sizes; and the Debian package of the same files, which depends on the
# runtime libraries the program links (found by dpkg-shlibdeps) and on nothing else.
#   cmake --install build [--prefix DIR]
#   (cd build && cpack -G DEB)   ->  build/velk-raruzu_1.0.0_amd64.deb   (scripts/package.sh)
include(GNUInstallDirs)

set(VELK_PACKAGE_MAINTAINER "Equipo VELK <soporte@velk.example>" CACHE STRING
  "Maintainer named in the Debian package")

install(TARGETS velk-raruzu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The menu entry and the icon are named after the application identifier, as desktops expect.
set(VELK_DESKTOP_FILE ${CMAKE_BINARY_DIR}/${VELK_APP_ID}.desktop)
configure_file(${CMAKE_SOURCE_DIR}/host/resources/linux/velk-raruzu.desktop.in ${VELK_DESKTOP_FILE} @ONLY)
install(FILES ${VELK_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 24 32 48 64 128)
  install(FILES ${CMAKE_SOURCE_DIR}/host/resources/linux/icons/${size}x${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${VELK_APP_ID}.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/host/resources/icon/velk-icon.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME ${VELK_APP_ID}.png)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VELK_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "VELK")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${VELK_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "Punto de venta y administración de una tienda de ropa y calzado: ventas con \
recibo, inventario por talla y color, gastos, balance, devoluciones, cierre del día, reportes y metas. \
Precios en dólares y en bolívares a la tasa BCV. Todos los datos quedan en este equipo, con copias \
de seguridad automáticas.")
set(CPACK_PACKAGE_CONTACT "${VELK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not dependencies: the faces the screens and receipts fall back on (every desktop has them).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, fonts-noto-color-emoji")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
include(CPack)
