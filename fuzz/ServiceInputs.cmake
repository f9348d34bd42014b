# Targets for what the daemon receives from its device.

# The simulated device, instrumented like the rest; the plugin reaches it through libc as on the
# device, so the targets link it the way the tests do.
if(NOT TARGET qmf)
  add_subdirectory(${PROJECT_SOURCE_DIR}/platform/qmf ${CMAKE_BINARY_DIR}/platform/qmf)
endif()
if(NOT TARGET simcommon)
  add_subdirectory(${PROJECT_SOURCE_DIR}/sim/common ${CMAKE_BINARY_DIR}/sim/common)
endif()
if(NOT TARGET vxrsim)
  add_subdirectory(${PROJECT_SOURCE_DIR}/sim/driver ${CMAKE_BINARY_DIR}/sim/driver EXCLUDE_FROM_ALL)
endif()
vxr_fuzz_allow_undefined(qmf vxrsim)

# The camera driver's side of the KORVEX8 plugin: driver requests, mappings, the step resolver
# and the transcoders with what they convert through.
add_library(fuzz_driver_records STATIC
  ${PROJECT_SOURCE_DIR}/src/Common/PrinterHelper/TablePrinter.cpp
  ${PROJECT_SOURCE_DIR}/src/Common/TransformTypeMatrix.cpp
  ${PROJECT_SOURCE_DIR}/src/Common/TriangulationMath.cpp
  ${PROJECT_SOURCE_DIR}/src/Service/Backend/KORVEX8/Backend.cpp
  ${PROJECT_SOURCE_DIR}/src/Service/Backend/KORVEX8/DriverQuery.cpp
  ${PROJECT_SOURCE_DIR}/src/Service/Backend/KORVEX8/PluginImpl.cpp
  ${PROJECT_SOURCE_DIR}/src/Service/Backend/KORVEX8/TransformInfo.cpp
  ${PROJECT_SOURCE_DIR}/src/Service/Backend/KORVEX8/TransformStepResolver.cpp
  ${PROJECT_SOURCE_DIR}/src/Service/Backend/KORVEX8/TransformTranscoderManager.cpp
  ${PROJECT_SOURCE_DIR}/src/Service/Backend/KORVEX8/TransformTranscoderMatrix.cpp
  ${PROJECT_SOURCE_DIR}/src/Service/Backend/KORVEX8/TransformTranscoderPassThrough.cpp
  ${PROJECT_SOURCE_DIR}/src/Service/Backend/KORVEX8/TransformTranscoderTableBaseHelper.cpp
  ${PROJECT_SOURCE_DIR}/src/Service/QMF/QMF.cpp
  ${PROJECT_SOURCE_DIR}/src/Service/SystemCall.cpp
  ${PROJECT_SOURCE_DIR}/src/Service/Triangulator/InverseTableLimits.cpp
  ${PROJECT_SOURCE_DIR}/src/Service/Triangulator/Triangulator.cpp
)
target_include_directories(fuzz_driver_records PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(fuzz_driver_records PUBLIC vx builtin_transform qmf sdbus++)

vxr_add_fuzz_target(driver_records_fuzz SOURCES DriverRecordsFuzz.cpp LIBRARIES fuzz_driver_records vxrsim)
vxr_link_simulator(driver_records_fuzz)

# The identification of the device from its D-Bus services, video channels and marker files.
add_library(fuzz_device_identification STATIC
  ${PROJECT_SOURCE_DIR}/src/Service/DeviceType/DeviceType.cpp
  ${PROJECT_SOURCE_DIR}/src/Service/QMF/QMF.cpp
)
target_include_directories(fuzz_device_identification PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(fuzz_device_identification PUBLIC vx qmf sdbus++)

vxr_add_fuzz_target(device_identification_fuzz SOURCES DeviceIdentificationFuzz.cpp
  LIBRARIES fuzz_device_identification vxrsim PkgConfig::SYSTEMD)
vxr_link_simulator(device_identification_fuzz)
