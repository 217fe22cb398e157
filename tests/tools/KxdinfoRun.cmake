# Runs kxdinfo as a user does and checks its exit status and output.
#   -DPROGRAM=kxdinfo -DWORK=<folder> -DCASE=<name> -DEXAMPLE=<recording> -DPYTHON=<python3>
cmake_minimum_required(VERSION 3.16)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(stream stdout)
if(CASE STREQUAL "example")
  set(args ${EXAMPLE})
  set(rc_expected 0)
  set(expect "channels +pos +index +name.*Oil temperature +°C +sync +1000 +50000 +1\n.*problems +none\n$")
elseif(CASE STREQUAL "json")
  set(args --json ${EXAMPLE} ${EXAMPLE})
  set(rc_expected 0)
elseif(CASE STREQUAL "missing")
  set(args ${WORK}/missing.kxd)
  set(rc_expected 2)
  set(stream stderr)
  set(expect "^kxdinfo: ${WORK}/missing.kxd: kxCannotOpenFile: cannot open the file: No such file or directory\n$")
elseif(CASE STREQUAL "folder")
  set(args ${WORK})
  set(rc_expected 2)
  set(stream stderr)
  set(expect "^kxdinfo: ${WORK}: kxCannotOpenFile: cannot open the file: it is a folder\n$")
elseif(CASE STREQUAL "empty")
  file(WRITE ${WORK}/empty.kxd "")
  set(args ${WORK}/empty.kxd)
  set(rc_expected 2)
  set(stream stderr)
  set(expect "^kxdinfo: ${WORK}/empty.kxd: kxFileCorrupt: file header: the file has 0 bytes, the header alone needs 126\n$")
elseif(CASE STREQUAL "cut")
  # The example cut short, as a copy that broke off: an error or no open at
  # all, and in both cases the lost end is named.
  execute_process(COMMAND head -c 400000 ${EXAMPLE} OUTPUT_FILE ${WORK}/cut.kxd)
  set(args ${WORK}/cut.kxd)
  set(rc_expected 1 2)
  set(stream both)
  set(expect "past the end of the file")
elseif(CASE STREQUAL "version")
  set(args --version)
  set(rc_expected 0)
  set(expect "^kxdinfo [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+\n$")
elseif(CASE STREQUAL "usage")
  set(args --bogus ${EXAMPLE})
  set(rc_expected 64)
  set(stream stderr)
  set(expect "^kxdinfo: unknown option --bogus\nusage: kxdinfo")
endif()
execute_process(COMMAND ${PROGRAM} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc IN_LIST rc_expected)
  message(FATAL_ERROR "${CASE}: exit status ${rc}, expected ${rc_expected}\n${out}${err}")
endif()
if(CASE STREQUAL "json")
  # Two documents, one a line, with what the example holds.
  file(WRITE ${WORK}/out.json "${out}")
  execute_process(COMMAND ${PYTHON} -c "
import json, sys
docs = [json.loads(line) for line in open(sys.argv[1]).read().splitlines()]
assert len(docs) == 2, len(docs)
d = docs[0]
assert d['status'] == 'kxOK' and d['reason'] is None and d['problems'] == [], d['problems']
assert d['sample_rate'] == 1000 and d['duration'] == 60, d['duration']
assert [(i['start'], i['stop'], i['samples']) for i in d['intervals']] == [(0, 30, 30000), (40, 60, 20000)]
assert d['channels'][1]['name'] == 'Oil temperature' and d['channels'][1]['unit'] == '\\u00b0C', d['channels'][1]
assert [c['kind'] for c in d['channels']].count('bit') == 3
assert d['channels'][10]['kind'] == 'async' and d['channels'][10]['samples'] == 200
assert d['events']['count'] == 6 and d['events']['by_type']['start'] == 2
assert {h['name'] for h in d['header_entries']} == {'Operator', 'Test number'}
assert any(s['name'] == 'DBDATA' and s['bytes'] == 850000 for s in d['streams'])
" ${WORK}/out.json RESULT_VARIABLE py ERROR_VARIABLE pyerr)
  if(NOT py EQUAL 0)
    message(FATAL_ERROR "json: ${pyerr}\n${out}")
  endif()
  return()
endif()
if(stream STREQUAL "stdout")
  set(text "${out}")
elseif(stream STREQUAL "both")
  set(text "${out}${err}")
else()
  set(text "${err}")
endif()
if(NOT text MATCHES "${expect}")
  message(FATAL_ERROR "${CASE}: ${stream} was\n${text}\nexpected to match\n${expect}")
endif()
