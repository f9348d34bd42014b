# Targets for what a client process receives.

# The client role: the plugin's library half with the transform types and transformers it registers.
add_library(fuzz_client_library STATIC
  ${PROJECT_SOURCE_DIR}/src/Common/TransformTypeMatrix.cpp
  ${PROJECT_SOURCE_DIR}/src/Common/TriangulationMath.cpp
  ${PROJECT_SOURCE_DIR}/src/Library/Plugin.cpp
  ${PROJECT_SOURCE_DIR}/src/Library/TableMapper.cpp
  ${PROJECT_SOURCE_DIR}/src/Library/TransformerBuiltin.cpp
  ${PROJECT_SOURCE_DIR}/src/Library/TransformerCrop.cpp
  ${PROJECT_SOURCE_DIR}/src/Library/TransformerMatrix.cpp
  ${PROJECT_SOURCE_DIR}/src/Library/Triangulator.cpp
)
target_include_directories(fuzz_client_library PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(fuzz_client_library PUBLIC vx builtin_transform)

# The daemon's request path publishes one transform type.
add_library(fuzz_service_requests STATIC
  ${PROJECT_SOURCE_DIR}/src/Common/PrinterHelper/TablePrinter.cpp
  ${PROJECT_SOURCE_DIR}/src/Common/TransformTypeMatrix.cpp
)
target_include_directories(fuzz_service_requests PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(fuzz_service_requests PUBLIC vx)

vxr_add_fuzz_target(client_stream_fuzz SOURCES ClientStreamFuzz.cpp LIBRARIES fuzz_client_library)
vxr_add_fuzz_target(transform_records_fuzz SOURCES TransformRecordsFuzz.cpp LIBRARIES fuzz_client_library)
vxr_add_fuzz_target(protocol_requests_fuzz SOURCES ProtocolRequestsFuzz.cpp LIBRARIES fuzz_service_requests)
