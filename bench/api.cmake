# The HTTP API of the real service: needs the service, the fake meters and cpp-httplib.
if(TARGET api)
    meter_add_bench(bench_api_service SOURCES api_service.cpp data_measure.h
        LIBS metertestservice fakemeter data)
    add_dependencies(bench_api_service meter-assistant meter-assistant-headless)
endif()
