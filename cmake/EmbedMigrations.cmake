# Writes every src/db/migrations/*.sql file as a named string constant, so that
# the program runs exactly the texts that the front end's test stand-in reads
# from the same files.
file(GLOB files ${MIGRATIONS_DIR}/*.sql)
list(SORT files)
set(body "// Generated from src/db/migrations/*.sql; do not edit.\n#include \"db/migration_files.hpp\"\nnamespace halvore::db {\nconst std::vector<MigrationFile>& migration_files() {\n  static const std::vector<MigrationFile> table = {\n")
foreach(f ${files})
  get_filename_component(name ${f} NAME)
  file(READ ${f} text)
  string(FIND "${text}" ")halvore_sql\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${name} contains the raw-string delimiter )halvore_sql\"")
  endif()
  string(APPEND body "    {\"${name}\", R\"halvore_sql(${text})halvore_sql\"},\n")
endforeach()
string(APPEND body "  };\n  return table;\n}\n}  // namespace halvore::db\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
