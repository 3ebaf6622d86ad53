# Writes a UTF-8 text file the way Notepad on every Windows 10 and 11 reads
# it: a byte-order mark first and CR LF line ends. The source stays plain
# UTF-8 with LF, so that editors and git keep it as it is.
#   cmake -DSOURCE=in.txt -DOUT=out.txt -P crlf.cmake
string(ASCII 239 187 191 bom)
file(READ ${SOURCE} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT}.tmp "${bom}${text}")
file(RENAME ${OUT}.tmp ${OUT})
