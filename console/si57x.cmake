# Register arithmetic: plain C++, no Qt (so no moc pass either).
add_library(si57x STATIC ${CMAKE_CURRENT_LIST_DIR}/si57x.cpp)
target_include_directories(si57x PUBLIC ${PROJECT_SOURCE_DIR})
set_target_properties(si57x PROPERTIES AUTOMOC OFF)
