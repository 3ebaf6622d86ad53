# The soak: the server's resident memory, threads and open descriptors
# over time; a flat line is what is wanted.
#   gnuplot -e "datafile='...'; outfile='...'" soak.gp
set terminal pngcairo size 1280,480 font "sans,11"
set output outfile
set title "kalvori under the soak: polls from many connections, posts of 1 KB to 1 MB, backups"
set xlabel "minutes"
set ylabel "resident memory (MB)"
set y2label "threads, open descriptors"
set yrange [0:*]
set y2range [0:*]
set ytics nomirror
set y2tics
set grid
set key below horizontal
plot datafile using 1:2 with linespoints lw 2 pt 7 title "resident memory (MB)", \
     '' using 1:4 axes x1y2 with linespoints lw 2 pt 5 title "open descriptors", \
     '' using 1:3 axes x1y2 with linespoints lw 2 pt 9 title "threads"
