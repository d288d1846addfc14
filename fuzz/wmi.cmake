# WMI query texts over the fixed fake root in wmi_query_root/.
orv_add_fuzzer(wmi_query ${CMAKE_CURRENT_SOURCE_DIR}/wmi_query_fuzz.cpp LIBS orv_baselib SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/wmi_query)
target_compile_definitions(wmi_query_fuzz_runner PRIVATE ORV_WMI_FUZZ_ROOT="${CMAKE_CURRENT_SOURCE_DIR}/wmi_query_root")
if(TARGET wmi_query_fuzzer)
  target_compile_definitions(wmi_query_fuzzer PRIVATE ORV_WMI_FUZZ_ROOT="${CMAKE_CURRENT_SOURCE_DIR}/wmi_query_root")
endif()
