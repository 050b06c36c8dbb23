# Checks the compiled PPD against what rastertoveltra reads from it: the
# fourteen job options by their exact names, choice keywords that read as
# decimal numbers, the values the filter acts on, and safe defaults.  A
# misspelt option or a word-valued choice would fail nowhere else: the
# filter would quietly fall back to -1 (sent to the printer as FF) or 0.
#
# Usage: cmake -DPPD=<file> -P check_job_options.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${PPD}")
  message(FATAL_ERROR "no PPD at '${PPD}'")
endif()
file(STRINGS "${PPD}" ppd_lines)
set(failures "")

# Choice keywords of option NAME into OUT, its default into OUT_DEFAULT.
function(read_option name out out_default)
  set(keywords "")
  set(default "")
  foreach(line IN LISTS ppd_lines)
    if(line MATCHES "^\\*${name} ([^/: ]+)[/:]")
      list(APPEND keywords "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^\\*Default${name}: *(.*)$")
      set(default "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${keywords}" PARENT_SCOPE)
  set(${out_default} "${default}" PARENT_SCOPE)
endfunction()

# Each setting reaches the printer as one byte: any 0..255 keyword will do.
set(printer_settings PrintDensity PrintSpeed MarginDensity MarginLength
                     LeftOffset TopOffset PrintPressure PrintHeating)
# The values the filter acts on, exactly; the first one is the default,
# the choice that leaves the page and the log alone.
set(exact_RotateDegrees 0 90 180 270)
set(exact_DiscardEmpty 0 1)
set(exact_UserResize 0 1)
set(exact_PrintLog 0 1)
set(exact_CutMedia 4 2 0)
set(exact_CutInterval 1 2 3 4 5 10 20 50 100)

foreach(name IN LISTS printer_settings ITEMS PrintLog RotateDegrees DiscardEmpty UserResize CutMedia CutInterval)
  read_option(${name} keywords default)
  if(NOT keywords)
    string(APPEND failures "  ${name}: no such option\n")
    continue()
  endif()
  foreach(keyword IN LISTS keywords)
    if(NOT keyword MATCHES "^[0-9]+$")
      string(APPEND failures "  ${name}: choice '${keyword}' is not a decimal number\n")
    elseif(name IN_LIST printer_settings AND keyword GREATER 255)
      string(APPEND failures "  ${name}: choice ${keyword} does not fit in a byte\n")
    endif()
  endforeach()
  if(NOT default IN_LIST keywords)
    string(APPEND failures "  ${name}: default '${default}' is not one of its choices\n")
  endif()
  if(DEFINED exact_${name})
    list(GET exact_${name} 0 safe_default)
    if(NOT keywords STREQUAL "${exact_${name}}")
      string(APPEND failures "  ${name}: choices '${keywords}', expected '${exact_${name}}'\n")
    endif()
    if(NOT default STREQUAL safe_default)
      string(APPEND failures "  ${name}: default ${default}, expected ${safe_default}\n")
    endif()
  endif()
endforeach()

# The filter prints each page once and expects 203 dpi one-bit black.
set(required_lines
  "^\\*cupsManualCopies: True$"
  "^\\*cupsFilter: \"application/vnd.cups-raster 0 rastertoveltra\"$"
  "^\\*cupsFilter2: \"application/vnd.cups-raster application/vnd.cups-raster 0 rastertoveltra\"$"
  "^\\*Resolution 203dpi/.*HWResolution\\[203 203\\]/cupsBitsPerColor 1/.*/cupsColorSpace 3>>"
  "^\\*ColorModel [^:]*: \"<</cupsColorSpace 3/cupsColorOrder 0/")
foreach(pattern IN LISTS required_lines)
  set(found FALSE)
  foreach(line IN LISTS ppd_lines)
    if(line MATCHES "${pattern}")
      set(found TRUE)
      break()
    endif()
  endforeach()
  if(NOT found)
    string(APPEND failures "  no line matching ${pattern}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${PPD} does not match what the filter reads:\n${failures}")
endif()
